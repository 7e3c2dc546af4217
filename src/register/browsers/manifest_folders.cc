#include "register/browsers/manifest_folders.h"

#include <sys/stat.h>

#include <algorithm>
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

// Whether `name` is what `pattern` says, a "*" in it standing for any run of characters.
bool matchesWildcard(std::string_view pattern, std::string_view name) {
  size_t star = pattern.find('*');
  if (star == std::string_view::npos) return pattern == name;
  if (!name.starts_with(pattern.substr(0, star))) return false;
  std::string_view rest = pattern.substr(star + 1);
  for (size_t from = star; from <= name.size(); ++from) {
    if (matchesWildcard(rest, name.substr(from))) return true;
  }
  return false;
}

// The folders inside `folder` whose names `pattern` matches, sorted.
std::vector<std::string> matchingFolders(const std::string& folder, std::string_view pattern) {
  std::vector<std::string> found;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
    std::string name = entry.path().filename().string();
    if (matchesWildcard(pattern, name) && entry.is_directory(error)) {
      found.push_back(platform::appendPathComponent(folder, name));
    }
  }
  std::sort(found.begin(), found.end());
  return found;
}

// A profile folder that holds nothing but a folder of host manifests was made for the manifests
// (by velmor-register or another host's installer), not by the browser: it tells nothing.
bool holdsOnlyManifestFolders(const std::string& folder) {
  std::error_code error;
  bool any = false;
  for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
    std::string name = entry.path().filename().string();
    if (name != "NativeMessagingHosts" && name != "native-messaging-hosts") return false;
    any = true;
  }
  return any;
}

}  // namespace

std::string expandPattern(std::string_view pattern, const UserFolders& folders) {
  if (pattern.starts_with("~/"))
    return platform::appendPathComponent(folders.home, pattern.substr(2));
  if (pattern.starts_with("$CONFIG/")) {
    return platform::appendPathComponent(folders.config, pattern.substr(8));
  }
  if (pattern.starts_with("$XDG_CONFIG/")) {
    std::string config = !folders.xdgConfig.empty()
                             ? folders.xdgConfig
                             : platform::appendPathComponent(folders.home, ".config");
    return platform::appendPathComponent(config, pattern.substr(12));
  }
  return underRoot(folders.root, pattern);
}

std::vector<std::string> expandMatches(std::string_view pattern, const UserFolders& folders) {
  std::string path = expandPattern(pattern, folders);
  size_t lastStar = path.rfind('*');
  if (lastStar == std::string::npos) return {path};
  size_t end = path.find('/', lastStar);
  std::string rest = end == std::string::npos ? "" : path.substr(end);
  std::string_view matched = std::string_view(path).substr(0, end);
  // Folder by folder from the first "*": the part before it is one folder, the rest is matched.
  size_t firstStar = path.find('*');
  size_t start = path.rfind('/', firstStar);
  std::vector<std::string> found = {path.substr(0, start)};
  for (size_t at = start + 1; at <= matched.size();) {
    size_t next = std::min(matched.find('/', at), matched.size());
    std::string_view name = matched.substr(at, next - at);
    std::vector<std::string> deeper;
    for (const std::string& folder : found) {
      if (name.find('*') == std::string_view::npos) {
        deeper.push_back(platform::appendPathComponent(folder, name));
      } else {
        for (std::string& match : matchingFolders(folder, name)) deeper.push_back(std::move(match));
      }
    }
    found = std::move(deeper);
    at = next + 1;
  }
  for (std::string& folder : found) folder += rest;
  return found;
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
    for (std::string& path : expandMatches(folder.pattern, folders)) {
      if (folder.always || exists(parentFolder(path))) result.push_back(std::move(path));
    }
  }
  return result;
}

bool browserIsPresent(const Browser& browser, platform::System system, const UserFolders& folders) {
  for (const std::string& program : browser.places(system).programs) {
    if (exists(expandPattern(program, folders))) return true;
  }
  return !profilesFound(browser, system, folders).empty();
}

std::vector<std::string> profilesFound(const Browser& browser, platform::System os,
                                       const UserFolders& folders) {
  std::vector<std::string> found;
  for (const std::string& profile : browser.places(os).profiles) {
    for (std::string& path : expandMatches(profile, folders)) {
      if (exists(path) && !holdsOnlyManifestFolders(path)) found.push_back(std::move(path));
    }
  }
  return found;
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
    // Flatpak sets XDG_CONFIG_HOME to the sandbox's config folder, and no CHROME_CONFIG_HOME.
    for (std::string_view config : {"$CONFIG/", "$XDG_CONFIG/"}) {
      if (pattern.starts_with(config)) {
        inside = platform::appendPathComponent(platform::appendPathComponent(sandbox, "config"),
                                               pattern.substr(config.size()));
      }
    }
    if (pattern.starts_with("~/") && pattern.find('*') == std::string_view::npos) {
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
  // The first is the folder its builds read; the others serve older builds, or other habits. With
  // the first gone inside, a manifest in the others would be written for a browser that does not
  // read it there.
  if (!browser.onLinux.user.empty() && !folders.lost.empty() &&
      folders.lost.front() == browser.onLinux.user.front().pattern) {
    folders.read.clear();
    folders.lost.resize(1);
  }
  return folders;
}

SandboxReach sandboxReach(Family family) {
  return family == Family::chromium ? SandboxReach::never : SandboxReach::throughPortal;
}

}  // namespace velmor::registration
