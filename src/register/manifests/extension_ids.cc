#include "register/registration_input.h"

#include "register/windows_places.h"

#include <algorithm>

namespace {

constexpr std::string_view originScheme = "chrome-extension://";

bool isHexDigit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

bool isAddonNameCharacter(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-' ||
         c == '.' || c == '_';
}

bool isGuidInBraces(std::string_view id) {
  static constexpr std::string_view shape = "{xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx}";
  if (id.size() != shape.size()) return false;
  for (size_t index = 0; index < id.size(); ++index) {
    if (shape[index] == 'x' ? !isHexDigit(id[index]) : id[index] != shape[index]) return false;
  }
  return true;
}

}  // namespace

bool isChromiumExtensionId(std::string_view id) {
  return id.size() == 32 &&
         std::all_of(id.begin(), id.end(), [](char c) { return c >= 'a' && c <= 'p'; });
}

std::string originOfExtension(std::string_view id) {
  return std::string(originScheme) + std::string(id) + "/";
}

bool isExtensionOrigin(std::string_view origin) {
  if (!origin.starts_with(originScheme) || !origin.ends_with('/')) return false;
  origin.remove_prefix(originScheme.size());
  origin.remove_suffix(1);
  return isChromiumExtensionId(origin);
}

bool isFirefoxAddonId(std::string_view id) {
  if (isGuidInBraces(id)) return true;
  size_t at = id.find('@');
  if (at == std::string_view::npos || at + 1 == id.size()) return false;
  std::string_view name = id.substr(0, at);
  std::string_view domain = id.substr(at + 1);
  return std::all_of(name.begin(), name.end(), isAddonNameCharacter) &&
         std::all_of(domain.begin(), domain.end(), isAddonNameCharacter);
}

bool isAppTranslocationPath(platform::System system, std::string_view path) {
  if (system != platform::System::macOs) return false;
  if (!path.starts_with("/private/var/folders/") && !path.starts_with("/var/folders/"))
    return false;
  return path.find("/AppTranslocation/") != std::string_view::npos;
}

std::optional<std::string> bridgePathProblem(platform::System system, const std::string& path,
                                             Disk& disk) {
  bool absolute =
      system == platform::System::windows ? isAbsoluteWindowsPath(path) : path.starts_with('/');
  if (!absolute) return "is not an absolute path";
  // A manifest naming it would stop working once the copy is gone, with nothing to say why.
  if (isAppTranslocationPath(system, path)) {
    return "is inside an App Translocation folder, a temporary copy from which macOS runs an app "
           "that has not been moved since it was downloaded: move Velmor to the Applications "
           "folder, then register the bridge from there";
  }
  return disk.programProblem(path);
}
