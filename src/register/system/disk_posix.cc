#include <sys/stat.h>
#include <unistd.h>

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

  void removeEmptyFolders(const std::string& folder, const std::string& last) override {
    std::filesystem::path step = folder;
    while (rmdir(step.c_str()) == 0 && step != last) step = step.parent_path();
  }
};

}  // namespace

std::unique_ptr<Disk> systemDisk() {
  return std::make_unique<PosixDisk>();
}

}  // namespace velmor::registration
