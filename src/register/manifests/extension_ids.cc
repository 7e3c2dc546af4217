#include "register/manifests/extension_ids.h"

#include <algorithm>

namespace velmor::registration {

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

}  // namespace velmor::registration
