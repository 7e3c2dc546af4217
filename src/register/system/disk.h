#pragma once

// The file work of velmor-register's commands and doctor, behind one small interface so that the
// same logic runs on every system: disk_posix.cc (over file_io.h) and disk_windows.cc hold the real
// ones, tests an in-memory one. Paths are UTF-8; every failure comes back as a value with its
// reason.

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "register/system/scope.h"

namespace velmor::registration {

// A manifest larger than this is not read: no host manifest comes near it.
inline constexpr size_t maxManifestBytes = 1 << 20;

enum class ReadOutcome {
  read,        // a regular file, read whole into `text`
  absent,      // nothing at the path, or a folder on the way is missing
  hidden,      // the path cannot be looked at (detail: the system's reason), e.g. a folder on
               // the way that may not be searched
  notAFile,    // detail: what is there instead, e.g. "a named pipe", folderKind, emptyFolderKind
  unreadable,  // detail: the system's reason
  tooLarge,    // larger than maxManifestBytes
};

// What a read says is in a manifest's place when that is a folder: one with nothing in it, which
// may be removed as it is, or any other.
inline constexpr std::string_view emptyFolderKind = "an empty folder";
inline constexpr std::string_view folderKind = "a folder";

struct ManifestFileRead {
  ReadOutcome outcome;
  std::string detail = {};
  std::string text = {};
};

// Why a change to a file failed, in words, e.g. "No space left on device".
struct FileError {
  std::string reason;
  // The new file is in place and whole; only flushing its folder, which makes the rename
  // survive a crash, failed.
  bool inPlace = false;
};

class Disk {
 public:
  virtual ~Disk() = default;
  // What is at `path`: only a regular file is read, at most maxManifestBytes of it, and nothing
  // waits on a pipe or a device found there.
  virtual ManifestFileRead read(const std::string& path) = 0;
  // True when something (a file, a folder) is at `path`.
  virtual bool exists(const std::string& path) = 0;
  // What keeps the absolute `path` from being a program that a browser can start, e.g. "does not
  // exist" or "is not executable"; none when nothing does.
  virtual std::optional<std::string> programProblem(const std::string& path) = 0;
  // Writes `text` as the file at `path` so that a reader sees the old file or the new one whole,
  // making the missing folders first: for Scope::system, folders that every user may read and
  // only administrators may change.
  virtual std::optional<FileError> writeWhole(const std::string& path, std::string_view text,
                                              Scope scope) = 0;
  virtual std::optional<FileError> remove(const std::string& path) = 0;
  // Why this program may not write the system's registrations, e.g. not run as an administrator
  // where only they may; none when it may, or when the system itself will tell.
  virtual std::optional<std::string> systemWriteRefusal() { return std::nullopt; }
  // Makes the folders from `top` down to `folder` (which lies in it) so that only administrators
  // can change them, refusing one there already that another user owns; none when done. Where
  // the system's folders are only the administrators' anyway, nothing to do.
  virtual std::optional<std::string> makeAdminOnlyFolders(const std::string& /*top*/,
                                                          const std::string& /*folder*/) {
    return std::nullopt;
  }
  // Removes `folder`, then each folder above it up to and including `last`, while each is empty.
  virtual void removeEmptyFolders(const std::string& folder, const std::string& last) = 0;
};

// The disk of the system this program runs on.
std::unique_ptr<Disk> systemDisk();

}  // namespace velmor::registration
