#include <windows.h>

#include "platform/windows_text.h"
#include "register/disk.h"
#include "register/windows_files.h"

namespace {

class WindowsDisk : public Disk {
 public:
  ManifestFileRead read(const std::string& path) override {
    return readWindowsFile(path, maxManifestBytes);
  }

  bool exists(const std::string& path) override {
    return GetFileAttributesW(platform::widen(path).c_str()) != INVALID_FILE_ATTRIBUTES;
  }

  std::optional<std::string> programProblem(const std::string& path) override {
    if (!isWindowsFile(path)) return "does not exist";
    return std::nullopt;
  }

  std::optional<FileError> writeWhole(const std::string& path, std::string_view text,
                                      Scope) override {
    if (std::optional<std::string> failure = writeWindowsFileWhole(path, text)) {
      return FileError{*failure};
    }
    return std::nullopt;
  }

  std::optional<FileError> remove(const std::string& path) override {
    if (std::optional<std::string> failure = removeWindowsFile(path)) return FileError{*failure};
    return std::nullopt;
  }

  std::optional<std::string> systemWriteRefusal() override {
    if (runsAsAdministrator()) return std::nullopt;
    return "--system writes what every user's browser starts: run it from an administrator's "
           "prompt";
  }

  std::optional<std::string> makeAdminOnlyFolders(const std::string& top,
                                                  const std::string& folder) override {
    return ::makeAdminOnlyFolders(top, folder);
  }

  void removeEmptyFolders(const std::string& folder, const std::string& last) override {
    removeEmptyWindowsFolders(folder, last);
  }
};

}  // namespace

std::unique_ptr<Disk> systemDisk() {
  return std::make_unique<WindowsDisk>();
}
