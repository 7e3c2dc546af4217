#include "register/system/file_io.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <vector>

namespace velmor::registration {

namespace {

const char* kindOfFile(mode_t mode) {
  if (S_ISDIR(mode)) return folderKind.data();
  if (S_ISFIFO(mode)) return "a named pipe";
  if (S_ISSOCK(mode)) return "a socket";
  if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device";
  return "not a regular file";
}

// What is at `path` instead of a regular file, whose mode is `mode`; a folder is told empty only
// when it could be read and held nothing.
std::string kindAt(const std::string& path, mode_t mode) {
  if (!S_ISDIR(mode)) return kindOfFile(mode);
  DIR* folder = opendir(path.c_str());
  if (folder == nullptr) return kindOfFile(mode);
  bool empty = true;
  while (const dirent* entry = readdir(folder)) {
    std::string_view name = entry->d_name;
    if (name != "." && name != "..") {
      empty = false;
      break;
    }
  }
  closedir(folder);
  return empty ? std::string(emptyFolderKind) : kindOfFile(mode);
}

FileError errorOf(int code) {
  return {std::strerror(code)};
}

// Holds back the signals that end a program from a terminal or a service manager while it
// lives, so that an interrupted write still ends with the file in place or removed. They are
// delivered when it goes.
class SignalsHeld {
 public:
  SignalsHeld() {
    sigset_t held;
    sigemptyset(&held);
    for (int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) sigaddset(&held, signal);
    pthread_sigmask(SIG_BLOCK, &held, &before_);
  }
  ~SignalsHeld() { pthread_sigmask(SIG_SETMASK, &before_, nullptr); }
  SignalsHeld(const SignalsHeld&) = delete;
  SignalsHeld& operator=(const SignalsHeld&) = delete;

 private:
  sigset_t before_;
};

std::string octal(mode_t mode) {
  char text[8];
  std::snprintf(text, sizeof(text), "%04o", static_cast<unsigned>(mode & 07777));
  return text;
}

// Writes all of `text` to `fd`, going on after short writes; the reason of the first failure.
std::optional<FileError> writeAll(FileCalls& calls, int fd, std::string_view text) {
  while (!text.empty()) {
    ssize_t written = calls.write(fd, text.data(), text.size());
    if (written < 0 && errno == EINTR) continue;
    if (written < 0) return errorOf(errno);
    // A write of nothing would repeat for ever.
    if (written == 0) return errorOf(EIO);
    text.remove_prefix(static_cast<size_t>(written));
  }
  return std::nullopt;
}

// Writes the temporary file's contents and makes them durable with `mode`; the descriptor is
// closed either way.
std::optional<FileError> fillAndClose(FileCalls& calls, int fd, std::string_view text,
                                      mode_t mode) {
  std::optional<FileError> failure = writeAll(calls, fd, text);
  // Without it a crash soon after the rename can leave an empty manifest in place, which a
  // browser of the Chromium family takes, and fails on.
  if (!failure && calls.fsync(fd) != 0) failure = errorOf(errno);
  if (!failure && calls.fchmod(fd, mode) != 0) failure = errorOf(errno);
  if (!failure) {
    struct stat info {};
    if (calls.fstat(fd, &info) != 0) {
      failure = errorOf(errno);
    } else if ((info.st_mode & 07777) != mode) {
      failure = FileError{"its mode stayed " + octal(info.st_mode) + ", not " + octal(mode)};
    }
  }
  if (calls.close(fd) != 0 && !failure) failure = errorOf(errno);
  return failure;
}

}  // namespace

int FileCalls::open(const char* path, int flags, mode_t mode) {
  return ::open(path, flags, mode);
}
ssize_t FileCalls::write(int fd, const void* data, size_t size) {
  return ::write(fd, data, size);
}
int FileCalls::fsync(int fd) {
  return ::fsync(fd);
}
int FileCalls::fchmod(int fd, mode_t mode) {
  return ::fchmod(fd, mode);
}
int FileCalls::fstat(int fd, struct stat* info) {
  return ::fstat(fd, info);
}
int FileCalls::close(int fd) {
  return ::close(fd);
}
int FileCalls::rename(const char* from, const char* to) {
  return ::rename(from, to);
}
int FileCalls::unlink(const char* path) {
  return ::unlink(path);
}

FileCalls& systemFileCalls() {
  static FileCalls calls;
  return calls;
}

ManifestFileRead readManifestFile(const std::string& path) {
  struct stat info {};
  if (stat(path.c_str(), &info) != 0) {
    // A missing file, or a missing folder on the way, is simply no manifest; anything else
    // (a folder that may not be searched, a loop of links) hides whatever may be there.
    if (errno == ENOENT || errno == ENOTDIR) return {ReadOutcome::absent, {}, {}};
    return {ReadOutcome::hidden, std::strerror(errno), {}};
  }
  if (!S_ISREG(info.st_mode)) return {ReadOutcome::notAFile, kindAt(path, info.st_mode), {}};
  // Non-blocking, and looked at again once open, in case a pipe took the file's place since.
  int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return {ReadOutcome::unreadable, std::strerror(errno), {}};
  ManifestFileRead result{ReadOutcome::read, {}, {}};
  if (fstat(fd, &info) != 0) {
    result = {ReadOutcome::unreadable, std::strerror(errno), {}};
  } else if (!S_ISREG(info.st_mode)) {
    result = {ReadOutcome::notAFile, kindOfFile(info.st_mode), {}};
  }
  char buffer[65536];
  while (result.outcome == ReadOutcome::read) {
    ssize_t got = read(fd, buffer, sizeof(buffer));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      result = {ReadOutcome::unreadable, std::strerror(errno), {}};
    } else if (got == 0) {
      break;
    } else if (result.text.size() + static_cast<size_t>(got) > maxManifestBytes) {
      result = {ReadOutcome::tooLarge, {}, {}};
    } else {
      result.text.append(buffer, static_cast<size_t>(got));
    }
  }
  close(fd);
  return result;
}

std::optional<FileError> writeFileWhole(const std::string& path, std::string_view text,
                                        mode_t mode, FileCalls& calls) {
  SignalsHeld held;
  std::string temporary = path + ".velmor-register-" + std::to_string(getpid());
  int fd = calls.open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                      0600);
  // One left by a copy of this program that was killed, with this number: it is ours to replace.
  if (fd < 0 && errno == EEXIST && calls.unlink(temporary.c_str()) == 0) {
    fd = calls.open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  }
  if (fd < 0) return errorOf(errno);
  std::optional<FileError> failure = fillAndClose(calls, fd, text, mode);
  if (!failure && calls.rename(temporary.c_str(), path.c_str()) != 0) failure = errorOf(errno);
  if (failure) {
    calls.unlink(temporary.c_str());
    return failure;
  }
  // The rename itself is made durable by flushing the folder that holds the name.
  std::string folder = std::filesystem::path(path).parent_path();
  int folderFd = calls.open(folder.empty() ? "." : folder.c_str(),
                            O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
  if (folderFd < 0) return FileError{std::strerror(errno), true};
  if (calls.fsync(folderFd) != 0) failure = FileError{std::strerror(errno), true};
  calls.close(folderFd);
  return failure;
}

std::optional<FileError> makeFolders(const std::string& folder, std::optional<mode_t> mode) {
  std::vector<std::filesystem::path> missing;
  for (std::filesystem::path step = folder; step.has_relative_path();
       step = step.parent_path()) {
    struct stat info {};
    if (stat(step.c_str(), &info) == 0) {
      if (!S_ISDIR(info.st_mode)) return FileError{step.string() + " is not a folder"};
      break;
    }
    // ENOTDIR: a file on the way, which the steps above find.
    if (errno != ENOENT && errno != ENOTDIR) {
      return FileError{step.string() + ": " + std::strerror(errno)};
    }
    missing.push_back(step);
  }
  for (auto made = missing.rbegin(); made != missing.rend(); ++made) {
    if (mkdir(made->c_str(), mode.value_or(0777)) != 0 && errno != EEXIST) {
      return FileError{"cannot make " + made->string() + ": " + std::strerror(errno)};
    }
    if (mode && chmod(made->c_str(), *mode) != 0) {
      return FileError{"cannot set the mode of " + made->string() + ": " + std::strerror(errno)};
    }
  }
  return std::nullopt;
}

std::optional<FileError> removeFile(const std::string& path) {
  if (unlink(path.c_str()) != 0) return errorOf(errno);
  return std::nullopt;
}

}  // namespace velmor::registration
