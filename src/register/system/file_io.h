#pragma once

// The file work of velmor-register on Linux and macOS, built only there (file_io_posix.cc;
// disk_posix.cc puts it behind Disk): reading what is at a manifest's path, writing a manifest
// whole or not at all, and removing one. Nothing here blocks on a pipe or a device found in a
// manifest's place, and every failure comes back as a problem with errno's code and its reason.

#include <sys/stat.h>
#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>

#include "register/system/disk.h"

namespace velmor::registration {

// What is at `path`, as Disk::read tells it: only a regular file is read, opened without waiting,
// and at most maxManifestBytes of it.
Result<std::string> readManifestFile(const std::string& path);

// The system calls that writing a file makes, so that a test can watch their order and make any
// one of them fail. Each behaves as the system call of its name.
class FileCalls {
 public:
  virtual ~FileCalls() = default;
  virtual int open(const char* path, int flags, mode_t mode);
  virtual ssize_t write(int fd, const void* data, size_t size);
  virtual int fsync(int fd);
  virtual int fchmod(int fd, mode_t mode);
  virtual int fstat(int fd, struct stat* info);
  virtual int close(int fd);
  virtual int rename(const char* from, const char* to);
  virtual int unlink(const char* path);
};

// The system's own calls.
FileCalls& systemFileCalls();

// Writes `text` as the file at `path` with `mode`, replacing what is there, so that a reader
// sees the old file or the new one whole, never a part: a temporary file in the same folder is
// written, flushed to disk, given its mode (checked), and renamed into place, and the folder is
// flushed. The temporary file is removed on every failure; SIGINT, SIGTERM, SIGHUP and SIGQUIT
// wait until the file is in place or removed. The folder must exist. A failure to open or flush
// the folder comes after the rename: the file is written then, and Written says why.
Result<Written> writeFileWhole(const std::string& path, std::string_view text, mode_t mode,
                               FileCalls& calls = systemFileCalls());

// The bytes of the regular file at `path`, links to it followed, of at most `limit` bytes: a
// program to copy or compare. Nothing waits on a pipe or a device found there.
Result<std::string> readWholeFile(const std::string& path, size_t limit);

// Makes the missing folders of the absolute `folder`: each with `mode` whatever the umask when
// one is given (root's umask is often 077, and a system folder must be readable by every
// user's browser), else as the umask says.
Result<> makeFolders(const std::string& folder, std::optional<mode_t> mode);

// Removes the file at `path`.
Result<> removeFile(const std::string& path);

}  // namespace velmor::registration
