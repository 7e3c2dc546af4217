#include "register/browsers/manifest_folders.h"

#include <sys/stat.h>

#include <filesystem>

#include "applink/app_endpoint.h"
#include "register/manifests/host_manifest.h"
#include "register/system/paths.h"

namespace velmor::registration {

namespace {

bool exists(const std::string& path) {
  struct stat info {};
  return stat(path.c_str(), &info) == 0;
}

std::string parentFolder(const std::string& path) {
  return std::filesystem::path(path).parent_path().string();
}

}  // namespace

std::string expandPattern(std::string_view pattern, const UserFolders& folders) {
  if (pattern.starts_with("~/"))
    return platform::appendPathComponent(folders.home, pattern.substr(2));
  if (pattern.starts_with("$CONFIG/")) {
    return platform::appendPathComponent(folders.config, pattern.substr(8));
  }
  return underRoot(folders.root, pattern);
}

std::vector<std::string> manifestFolders(const Browser& browser, platform::System system,
                                         Scope scope, const UserFolders& folders) {
  const BrowserPlaces& places = browser.places(system);
  std::vector<std::string> result;
  // A profile started with --user-data-dir reads the hosts of that folder, and no other user's.
  if (scope == Scope::user && browser.family == Family::chromium && !folders.userDataDir.empty()) {
    result.push_back(platform::appendPathComponent(folders.userDataDir, "NativeMessagingHosts"));
    return result;
  }
  for (const ManifestFolder& folder : scope == Scope::user ? places.user : places.system) {
    std::string path = expandPattern(folder.pattern, folders);
    if (folder.always || exists(parentFolder(path))) result.push_back(path);
  }
  return result;
}

bool browserIsPresent(const Browser& browser, platform::System system, const UserFolders& folders) {
  const BrowserPlaces& places = browser.places(system);
  for (const std::string& program : places.programs) {
    if (exists(expandPattern(program, folders))) return true;
  }
  return exists(parentFolder(expandPattern(places.user.front().pattern, folders)));
}

std::vector<std::string> programPaths(const Browser& browser, platform::System os,
                                      const UserFolders& folders) {
  std::vector<std::string> paths;
  for (const std::string& program : browser.places(os).programs) {
    paths.push_back(expandPattern(program, folders));
  }
  return paths;
}

std::vector<ManifestPlace> manifestSearchOrder(const Browser& browser, platform::System os,
                                               const UserFolders& folders) {
  std::vector<ManifestPlace> places;
  for (Scope scope : {Scope::user, Scope::system}) {
    for (const std::string& folder : manifestFolders(browser, os, scope, folders)) {
      places.push_back({platform::appendPathComponent(folder, manifestFileName()), scope});
    }
  }
  return places;
}

ManifestChoice manifestChoice(Family family) {
  return family == Family::chromium ? ManifestChoice::firstFound : ManifestChoice::firstUsable;
}

std::vector<SandboxPlace> sandboxPlaces(const Browser& browser, platform::System os,
                                        const UserFolders& folders, std::string_view dataHome) {
  std::vector<SandboxPlace> places;
  if (os != platform::System::linuxOs) return places;
  if (!browser.snapName.empty()) {
    for (std::string_view bin : {"/snap/bin", "/var/lib/snapd/snap/bin"}) {
      places.push_back({Sandbox::snap, platform::appendPathComponent(underRoot(folders.root, bin),
                                                                     browser.snapName)});
    }
  }
  if (!browser.flatpakId.empty()) {
    places.push_back({Sandbox::flatpak,
                      platform::appendPathComponent(underRoot(folders.root, "/var/lib/flatpak/app"),
                                                    browser.flatpakId)});
    if (!dataHome.empty()) {
      places.push_back({Sandbox::flatpak, platform::appendPathComponent(
                                              dataHome, "flatpak/app/" + browser.flatpakId)});
    }
  }
  return places;
}

SandboxManifestFolders sandboxManifestFolders(const Browser& browser, std::string_view home) {
  SandboxManifestFolders folders;
  const std::string sandbox = sandboxFolder(home, browser.flatpakId);
  for (const ManifestFolder& folder : browser.onLinux.user) {
    std::string_view pattern = folder.pattern;
    std::string inside;
    if (pattern.starts_with("$CONFIG/")) {
      inside = platform::appendPathComponent(platform::appendPathComponent(sandbox, "config"),
                                             pattern.substr(8));
    } else if (pattern.starts_with("~/")) {
      for (std::string_view kept : browser.flatpakPersists) {
        std::string_view below = pattern.substr(2);
        kept.remove_prefix(2);
        if (below == kept || (below.starts_with(kept) && below[kept.size()] == '/')) {
          inside = platform::appendPathComponent(sandbox, below);
        }
      }
    }
    if (inside.empty()) {
      folders.lost.push_back(folder.pattern);
    } else if (folder.always || exists(parentFolder(inside))) {
      folders.read.push_back(inside);
    }
  }
  return folders;
}

SandboxReach sandboxReach(Family family) {
  return family == Family::chromium ? SandboxReach::never : SandboxReach::throughPortal;
}

}  // namespace velmor::registration
