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

// errno's `code`, said as the system says it.
Problem errorOf(int code) {
  return {std::strerror(code), std::error_code(code, std::generic_category())};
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
Result<> writeAll(FileCalls& calls, int fd, std::string_view text) {
  while (!text.empty()) {
    ssize_t written = calls.write(fd, text.data(), text.size());
    if (written < 0 && errno == EINTR) continue;
    if (written < 0) return errorOf(errno);
    // A write of nothing would repeat for ever.
    if (written == 0) return errorOf(EIO);
    text.remove_prefix(static_cast<size_t>(written));
  }
  return {};
}

// Writes the temporary file's contents and makes them durable with `mode`; the descriptor is
// closed either way.
Result<> fillAndClose(FileCalls& calls, int fd, std::string_view text, mode_t mode) {
  Result<> filled = writeAll(calls, fd, text);
  // Without it a crash soon after the rename can leave an empty manifest in place, which a
  // browser of the Chromium family takes, and fails on.
  if (filled && calls.fsync(fd) != 0) filled = errorOf(errno);
  if (filled && calls.fchmod(fd, mode) != 0) filled = errorOf(errno);
  if (filled) {
    struct stat info {};
    if (calls.fstat(fd, &info) != 0) {
      filled = errorOf(errno);
    } else if ((info.st_mode & 07777) != mode) {
      filled = Problem{"its mode stayed " + octal(info.st_mode) + ", not " + octal(mode)};
    }
  }
  if (calls.close(fd) != 0 && filled) filled = errorOf(errno);
  return filled;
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

namespace {

// What readManifestFile and readWholeFile read: the regular file at `path`, of at most `limit`
// bytes (`tooLarge` says so when it is more).
Result<std::string> readRegularFile(const std::string& path, size_t limit, const char* tooLarge) {
  struct stat info {};
  if (stat(path.c_str(), &info) != 0) {
    // A missing file, or a missing folder on the way, is simply none; anything else
    // (a folder that may not be searched, a loop of links) hides whatever may be there.
    if (errno == ENOENT || errno == ENOTDIR) return Problem::of(Condition::absent, "not there");
    return Problem::of(Condition::hidden, std::strerror(errno));
  }
  if (!S_ISREG(info.st_mode)) return Problem::of(Condition::wrongKind, kindAt(path, info.st_mode));
  // Non-blocking, and looked at again once open, in case a pipe took the file's place since.
  int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return errorOf(errno);
  std::optional<Problem> failure;
  if (fstat(fd, &info) != 0) {
    failure = errorOf(errno);
  } else if (!S_ISREG(info.st_mode)) {
    failure = Problem::of(Condition::wrongKind, kindOfFile(info.st_mode));
  }
  std::string text;
  char buffer[65536];
  while (!failure) {
    ssize_t got = read(fd, buffer, sizeof(buffer));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      failure = errorOf(errno);
    } else if (got == 0) {
      break;
    } else if (text.size() + static_cast<size_t>(got) > limit) {
      failure = Problem::of(Condition::tooLarge, tooLarge);
    } else {
      text.append(buffer, static_cast<size_t>(got));
    }
  }
  close(fd);
  if (failure) return *std::move(failure);
  return text;
}

}  // namespace

Result<std::string> readManifestFile(const std::string& path) {
  return readRegularFile(path, maxManifestBytes, "larger than a manifest may be");
}

Result<std::string> readWholeFile(const std::string& path, size_t limit) {
  return readRegularFile(path, limit, "larger than a program velmor-register copies may be");
}

Result<Written> writeFileWhole(const std::string& path, std::string_view text, mode_t mode,
                               FileCalls& calls) {
  SignalsHeld held;
  std::string temporary = path + ".velmor-register-" + std::to_string(getpid());
  int fd =
      calls.open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  // One left by a copy of this program that was killed, with this number: it is ours to replace.
  if (fd < 0 && errno == EEXIST && calls.unlink(temporary.c_str()) == 0) {
    fd = calls.open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  }
  if (fd < 0) return errorOf(errno);
  Result<> placed = fillAndClose(calls, fd, text, mode);
  if (placed && calls.rename(temporary.c_str(), path.c_str()) != 0) placed = errorOf(errno);
  if (!placed) {
    calls.unlink(temporary.c_str());
    return std::move(placed).problem();
  }
  // The rename itself is made durable by flushing the folder that holds the name.
  std::string folder = std::filesystem::path(path).parent_path();
  int folderFd =
      calls.open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
  if (folderFd < 0) return Written{errorOf(errno)};
  Written written;
  if (calls.fsync(folderFd) != 0) written.unflushed = errorOf(errno);
  calls.close(folderFd);
  return written;
}

Result<> makeFolders(const std::string& folder, std::optional<mode_t> mode) {
  std::vector<std::filesystem::path> missing;
  for (std::filesystem::path step = folder; step.has_relative_path(); step = step.parent_path()) {
    struct stat info {};
    if (stat(step.c_str(), &info) == 0) {
      if (!S_ISDIR(info.st_mode)) {
        return Problem::of(Condition::wrongKind, step.string() + " is not a folder");
      }
      break;
    }
    // ENOTDIR: a file on the way, which the steps above find.
    if (errno != ENOENT && errno != ENOTDIR) {
      return Problem::becauseErrno(step.string(), errno);
    }
    missing.push_back(step);
  }
  for (auto made = missing.rbegin(); made != missing.rend(); ++made) {
    if (mkdir(made->c_str(), mode.value_or(0777)) != 0 && errno != EEXIST) {
      return Problem::becauseErrno("cannot make " + made->string(), errno);
    }
    if (mode && chmod(made->c_str(), *mode) != 0) {
      return Problem::becauseErrno("cannot set the mode of " + made->string(), errno);
    }
  }
  return {};
}

Result<> removeFile(const std::string& path) {
  if (unlink(path.c_str()) != 0) return errorOf(errno);
  return {};
}

}  // namespace velmor::registration
