#include "register/browsers/registry_places.h"

#include "register/manifests/host_manifest.h"
#include "register/system/paths.h"

namespace velmor::registration {

namespace {

constexpr std::string_view manifestsBelow = "Velmor\\NativeMessagingHosts";

std::string hostKey(const std::string& key) {
  return key + "\\" + std::string(hostName);
}

}  // namespace

std::vector<RegistryPlace> registrySearchOrder(const Browser& browser) {
  const WindowsPlaces& places = browser.onWindows;
  std::vector<RegistryPlace> order;
  if (!places.userViews.empty()) {
    for (const std::string& key : places.keys) {
      order.push_back(
          {{RegistryHive::currentUser, RegistryView::shared, hostKey(key)}, Scope::user});
    }
  }
  for (RegistryView view : places.machineViews) {
    for (const std::string& key : places.keys) {
      order.push_back({{RegistryHive::localMachine, view, hostKey(key)}, Scope::system});
    }
  }
  return order;
}

RegistryKey registryTarget(const Browser& browser, Scope scope) {
  std::string key = hostKey(browser.onWindows.ownKey);
  if (scope == Scope::user) return {RegistryHive::currentUser, RegistryView::shared, key};
  return {RegistryHive::localMachine, RegistryView::bits64, key};
}

std::string windowsManifestsRoot(Scope scope, const WindowsFolders& folders) {
  const std::string& base = scope == Scope::user ? folders.localAppData : folders.programData;
  if (base.empty()) return {};
  return appendWindowsPath(base, manifestsBelow);
}

std::string windowsManifestPath(const Browser& browser, Scope scope,
                                const WindowsFolders& folders) {
  std::string root = windowsManifestsRoot(scope, folders);
  if (root.empty()) return {};
  return appendWindowsPath(appendWindowsPath(root, browser.onWindows.manifestFolder),
                           manifestFileName());
}

std::vector<RegistryWrite> registryWrites(const Browser& browser, Scope scope,
                                          const WindowsFolders& folders) {
  std::vector<RegistryWrite> writes;
  for (const Browser* as : {&browser, findBrowser(browser.onWindows.alsoWrites)}) {
    if (as != nullptr) {
      writes.push_back({registryTarget(*as, scope), windowsManifestPath(*as, scope, folders)});
    }
  }
  return writes;
}

std::vector<std::string> windowsProgramPaths(const Browser& browser,
                                             const WindowsFolders& folders) {
  const std::pair<std::string_view, const std::string*> variables[] = {
      {"%LOCALAPPDATA%\\", &folders.localAppData},
      {"%PROGRAMFILES%\\", &folders.programFiles},
      {"%PROGRAMFILES(X86)%\\", &folders.programFilesX86},
  };
  std::vector<std::string> paths;
  for (const std::string& pattern : browser.onWindows.programs) {
    for (const auto& [variable, folder] : variables) {
      if (pattern.starts_with(variable) && !folder->empty()) {
        paths.push_back(appendWindowsPath(*folder, pattern.substr(variable.size())));
      }
    }
  }
  return paths;
}

}  // namespace velmor::registration
