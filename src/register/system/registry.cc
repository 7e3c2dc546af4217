#include "register/system/registry.h"

namespace velmor::registration {

namespace {

const char* hiveName(RegistryHive hive) {
  return hive == RegistryHive::currentUser ? "HKCU" : "HKLM";
}

}  // namespace

std::string registryKeyText(const RegistryKey& key) {
  std::string text = hiveName(key.hive);
  text += '\\';
  if (key.view == RegistryView::bits32 && key.hive == RegistryHive::localMachine &&
      key.path.starts_with("Software\\")) {
    text += "Software\\Wow6432Node\\" + key.path.substr(9) + " (32-bit view)";
  } else {
    text += key.path;
    if (key.view == RegistryView::bits64) text += " (64-bit view)";
  }
  return text;
}

std::string regCommandKey(const RegistryKey& key) {
  // Appended piece by piece: GCC 12 at -O3 takes `"\"" + std::string(...)` for an overlapping copy.
  std::string text = "\"";
  text += hiveName(key.hive);
  text += '\\';
  text += key.path;
  text += '"';
  if (key.view == RegistryView::bits32) text += " /reg:32";
  if (key.view == RegistryView::bits64) text += " /reg:64";
  return text;
}

void removeEmptyParents(Registry& registry, const RegistryKey& key) {
  RegistryKey parent = key;
  for (;;) {
    size_t slash = parent.path.rfind('\\');
    if (slash == std::string::npos) return;
    parent.path.resize(slash);
    if (parent.path.find('\\') == std::string::npos) return;  // "Software" itself stays
    if (!registry.removeKeyIfEmpty(parent)) return;
  }
}

}  // namespace velmor::registration
