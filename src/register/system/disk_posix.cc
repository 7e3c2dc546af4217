#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include "register/system/disk.h"
#include "register/system/file_io.h"

namespace velmor::registration {

namespace {

class PosixDisk : public Disk {
 public:
  Result<std::string> read(const std::string& path) override { return readManifestFile(path); }

  bool exists(const std::string& path) override {
    struct stat info {};
    return stat(path.c_str(), &info) == 0;
  }

  Result<> checkProgram(const std::string& path) override {
    struct stat info {};
    if (stat(path.c_str(), &info) != 0) return Problem::of(Condition::absent, "does not exist");
    if (!S_ISREG(info.st_mode)) return Problem::of(Condition::wrongKind, "is not a regular file");
    if (access(path.c_str(), X_OK) != 0) {
      return Problem{"is not executable", std::error_code(errno, std::generic_category())};
    }
    return {};
  }

  Result<Written> writeWhole(const std::string& path, std::string_view text, Scope scope) override {
    std::string folder = std::filesystem::path(path).parent_path();
    // The system's folders are read by every user's browser, whatever root's umask.
    Result<> made =
        makeFolders(folder, scope == Scope::system ? std::optional<mode_t>(0755) : std::nullopt);
    if (!made) return std::move(made).problem();
    return writeFileWhole(path, text, 0644);
  }

  Result<> remove(const std::string& path) override { return removeFile(path); }

  Result<> checkOwnHome(const std::string& home) override {
    struct stat info {};
    // A home that cannot be looked at is refused on the way, with its reason.
    if (stat(home.c_str(), &info) != 0 || info.st_uid == geteuid()) return {};
    return Problem::of(Condition::refused,
                       "the home folder " + home + " belongs to uid " +
                           std::to_string(info.st_uid) + ", not to this user (uid " +
                           std::to_string(geteuid()) + "), who would own what write made there");
  }

  Result<> removeEmptyFolders(const std::string& folder, const std::string& last) override {
    for (std::filesystem::path step = folder;; step = step.parent_path()) {
      if (rmdir(step.c_str()) != 0) {
        if (errno == ENOTEMPTY || errno == EEXIST || errno == ENOENT) return {};
        return Problem::becauseErrno("cannot remove " + step.string(), errno);
      }
      if (step == last) return {};
    }
  }

  Result<platform::FileKind> kindAt(const std::string& path) override {
    return platform::fileKindAt(path);
  }

  Result<> makePrivateFolder(const std::string& folder) override {
    Result<> above = makeFolders(std::filesystem::path(folder).parent_path(), std::nullopt);
    if (!above) return above;
    // One there already is looked at and changed through one descriptor, never through a link.
    int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
      if (errno == ENOENT) return makeFolders(folder, 0700);
      if (errno == ENOTDIR || errno == ELOOP) {
        return Problem::of(Condition::wrongKind, folder + " is not a folder");
      }
      return Problem::becauseErrno(folder, errno);
    }
    // What it holds is run by the browser: nobody else may put anything there.
    struct stat info {};
    Result<> made;
    if (fstat(fd, &info) != 0) {
      made = Problem::becauseErrno(folder, errno);
    } else if (info.st_uid != geteuid()) {
      made = Problem::of(Condition::refused,
                         folder + " belongs to uid " + std::to_string(info.st_uid) +
                             ", not to this user (uid " + std::to_string(geteuid()) + ")");
    } else if ((info.st_mode & 022) != 0 && fchmod(fd, 0700) != 0) {
      made = Problem::becauseErrno("its mode cannot be set to 0700", errno);
    }
    close(fd);
    return made;
  }

  Result<Written> writeProgramCopy(const std::string& source, const std::string& path) override {
    Result<std::string> program = readWholeFile(source, maxProgramBytes);
    if (!program)
      return Problem{"cannot read " + source + ": " + program.words(), program.problem().code};
    return writeFileWhole(path, *program, 0755);
  }

  Result<bool> sameContents(const std::string& one, const std::string& other) override {
    Result<std::string> first = readWholeFile(one, maxProgramBytes);
    if (!first) return Problem{one + ": " + first.words(), first.problem().code};
    Result<std::string> second = readWholeFile(other, maxProgramBytes);
    if (!second) return Problem{other + ": " + second.words(), second.problem().code};
    return *first == *second;
  }

 private:
  // The bridge is well under a megabyte; a file of this size is no copy of it.
  static constexpr size_t maxProgramBytes = 64 << 20;
};

}  // namespace

std::unique_ptr<Disk> systemDisk() {
  return std::make_unique<PosixDisk>();
}

}  // namespace velmor::registration
