#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "register/system/disk.h"
#include "register/system/file_io.h"

namespace velmor::registration {

namespace {

class PosixDisk : public Disk {
 public:
  ManifestFileRead read(const std::string& path) override { return readManifestFile(path); }

  bool exists(const std::string& path) override {
    struct stat info {};
    return stat(path.c_str(), &info) == 0;
  }

  std::optional<std::string> programProblem(const std::string& path) override {
    struct stat info {};
    if (stat(path.c_str(), &info) != 0) return "does not exist";
    if (!S_ISREG(info.st_mode)) return "is not a regular file";
    if (access(path.c_str(), X_OK) != 0) return "is not executable";
    return std::nullopt;
  }

  std::optional<FileError> writeWhole(const std::string& path, std::string_view text,
                                      Scope scope) override {
    std::string folder = std::filesystem::path(path).parent_path();
    // The system's folders are read by every user's browser, whatever root's umask.
    std::optional<FileError> failure =
        makeFolders(folder, scope == Scope::system ? std::optional<mode_t>(0755) : std::nullopt);
    if (failure) return failure;
    return writeFileWhole(path, text, 0644);
  }

  std::optional<FileError> remove(const std::string& path) override { return removeFile(path); }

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
