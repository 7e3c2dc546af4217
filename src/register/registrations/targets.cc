#include "register/registrations/targets.h"

#include <algorithm>

#include "applink/app_endpoint.h"
#include "platform/platform.h"
#include "register/browsers/manifest_folders.h"
#include "register/browsers/registry_places.h"
#include "register/manifests/host_manifest.h"

namespace velmor::registration {

bool isFlatpakInstall(const std::string& place, Disk& disk) {
  Result<platform::FileKind> kind = disk.kindAt(place);
  return kind && *kind == platform::FileKind::folder;
}

namespace {

bool contains(const std::vector<const Browser*>& browsers, const Browser* browser) {
  return std::find(browsers.begin(), browsers.end(), browser) != browsers.end();
}

// The places where `browser` reads the host in `scope`, as targets of it alone.
std::vector<RegistrationTarget> placesOf(const Browser& browser, platform::System os, Scope scope,
                                         const UserFolders& folders) {
  if (!offeredOn(browser, os)) return {};
  if (os == platform::System::windows) {
    std::string root = windowsManifestsRoot(scope, folders.windows);
    std::vector<RegistrationTarget> places;
    for (RegistryWrite& write : registryWrites(browser, scope, folders.windows)) {
      places.push_back({std::move(write.manifest),
                        write.key,
                        browser.family,
                        {&browser},
                        {},
                        root.substr(0, root.find_last_of('\\'))});
    }
    return places;
  }
  std::vector<RegistrationTarget> places;
  for (const std::string& folder : manifestFolders(browser, os, scope, folders)) {
    places.push_back({platform::appendPathComponent(folder, manifestFileName()),
                      std::nullopt,
                      browser.family,
                      {&browser},
                      {}});
  }
  return places;
}

// Where the Flatpak of `browser` is installed, or empty.
std::string flatpakInstall(const Browser& browser, const RegisterRequest& request, Disk& disk) {
  for (const SandboxPlace& place :
       sandboxPlaces(browser, request.os, request.folders, request.dataHome)) {
    if (place.kind == Sandbox::flatpak && isFlatpakInstall(place.path, disk)) return place.path;
  }
  return {};
}

bool isPresent(const Browser& browser, const RegisterRequest& request, Disk& disk) {
  if (!onWindows(request)) {
    return browserIsPresent(browser, request.os, request.folders) ||
           !flatpakInstall(browser, request, disk).empty();
  }
  for (const std::string& program : windowsProgramPaths(browser, request.folders.windows)) {
    if (disk.exists(program)) return true;
  }
  return false;
}

// One target is another when they are the same key, or, where there are no keys, the same file.
bool sameTarget(const RegistrationTarget& one, const RegistrationTarget& other) {
  return one.key ? one.key == other.key : one.manifest == other.manifest;
}

}  // namespace

std::vector<RegistrationTarget> registrationTargets(const std::vector<const Browser*>& chosen,
                                                    platform::System os, Scope scope,
                                                    const UserFolders& folders,
                                                    const std::vector<const Browser*>& readers) {
  std::vector<RegistrationTarget> targets;
  for (const Browser* browser : chosen) {
    for (RegistrationTarget& place : placesOf(*browser, os, scope, folders)) {
      auto same = std::find_if(targets.begin(), targets.end(),
                               [&](const RegistrationTarget& t) { return sameTarget(t, place); });
      if (same == targets.end()) {
        targets.push_back(std::move(place));
      } else if (!contains(same->browsers, browser)) {
        same->browsers.push_back(browser);
      }
    }
  }
  // The other browsers in their own folders: a user data folder is one profile's, which only
  // the browser started with it reads.
  UserFolders ownFolders = folders;
  ownFolders.userDataDir.clear();
  for (const Browser* other : readers) {
    if (contains(chosen, other)) continue;
    for (const RegistrationTarget& place : placesOf(*other, os, scope, ownFolders)) {
      for (RegistrationTarget& target : targets) {
        if (sameTarget(target, place) && !contains(target.alsoReadBy, other)) {
          target.alsoReadBy.push_back(other);
        }
      }
    }
  }
  return targets;
}

std::vector<SandboxTarget> sandboxTargets(const RegisterRequest& request,
                                          const std::vector<const Browser*>& browsers, Disk& disk,
                                          bool installedOnly) {
  std::vector<SandboxTarget> targets;
  if (!hasFlatpakSandboxes(request.os) || request.scope != Scope::user ||
      !request.folders.userDataDir.empty() || request.folders.home.empty()) {
    return targets;
  }
  const std::string& home = request.folders.home;
  for (const Browser* browser : browsers) {
    if (browser->flatpakId.empty()) continue;
    SandboxTarget target{browser, flatpakInstall(*browser, request, disk),
                         sandboxFolder(home, browser->flatpakId)};
    if (target.installedAt.empty()) {
      Result<platform::FileKind> there = disk.kindAt(target.folder);
      if (installedOnly || (there && *there == platform::FileKind::none)) continue;
    }
    SandboxManifestFolders folders = sandboxManifestFolders(*browser, home);
    for (const std::string& folder : folders.read) {
      target.manifests.push_back(platform::appendPathComponent(folder, manifestFileName()));
    }
    target.lostFolders = std::move(folders.lost);
    target.bridge = sandboxBridgePath(home, browser->flatpakId);
    target.endpoint = sandboxEndpoint(home, browser->flatpakId);
    targets.push_back(std::move(target));
  }
  return targets;
}

std::vector<const Browser*> browsersFoundHere(const RegisterRequest& request, Disk& disk) {
  std::vector<const Browser*> found = browsersOn(request.os);
  std::erase_if(found, [&](const Browser* browser) { return !isPresent(*browser, request, disk); });
  return found;
}

std::string displayNames(const std::vector<const Browser*>& browsers) {
  std::string names;
  for (size_t index = 0; index < browsers.size(); ++index) {
    if (index > 0) names += index + 1 == browsers.size() ? " and " : ", ";
    names += browsers[index]->displayName;
  }
  return names;
}

std::vector<const Browser*> browsersToWrite(const RegisterRequest& request, Disk& disk) {
  if (!request.browsers.empty()) return request.browsers;
  std::vector<const Browser*> chosen;
  for (const Browser* browser : browsersOn(request.os)) {
    // Which browsers this machine has says nothing about the one that a tree is made for; a
    // user data folder is a Chromium-family profile's.
    bool wanted = !request.folders.userDataDir.empty() ? browser->family == Family::chromium
                  : !request.folders.root.empty()      ? true
                                                       : isPresent(*browser, request, disk);
    if (wanted) chosen.push_back(browser);
  }
  return chosen;
}

Result<std::vector<const Browser*>> browsersWithExtensions(
    const RegisterRequest& request, const std::vector<const Browser*>& chosen,
    CommandOutputCollector& output) {
  const bool named = !request.browsers.empty();
  std::vector<const Browser*> browsers;
  for (const Browser* browser : chosen) {
    bool chromium = browser->family == Family::chromium;
    if ((chromium ? request.origins : request.addonIds).empty()) {
      std::string how = chromium ? "--extension-id ID or --origin chrome-extension://ID/"
                                 : "--firefox-extension ID";
      if (named) {
        return Problem::of(
            Condition::refused,
            browser->displayName + " needs the extensions allowed to connect: " + how);
      }
      output.say(browser->name + ": skipped, no extension allowed to connect (" + how + ")");
      continue;
    }
    browsers.push_back(browser);
  }
  if (browsers.empty()) {
    return Problem::of(Condition::refused, "nothing to write: no extension is allowed to connect");
  }
  return browsers;
}

Result<std::vector<const Browser*>> browsersWithPlaces(const RegisterRequest& request,
                                                       const std::vector<const Browser*>& chosen,
                                                       CommandOutputCollector& output) {
  std::vector<const Browser*> browsers;
  for (const Browser* browser : chosen) {
    if (hasPlaceHere(*browser, request)) {
      browsers.push_back(browser);
      continue;
    }
    std::string why = noPlaceHere(*browser, request);
    if (!request.browsers.empty()) {
      return Problem::of(Condition::refused, browser->displayName + " has " + why);
    }
    output.say(browser->name + ": skipped, it has " + why);
  }
  if (browsers.empty()) {
    return Problem::of(Condition::refused, "nothing to write: no browser has a folder here");
  }
  return browsers;
}

bool hasPlaceHere(const Browser& browser, const RegisterRequest& request) {
  return !placesOf(browser, request.os, request.scope, request.folders).empty();
}

std::string noPlaceHere(const Browser& browser, const RegisterRequest& request) {
  if (request.scope == Scope::system) return "no folder for every user on this system";
  std::string why = "none of its folders here";
  for (const ManifestFolder& folder : browser.places(request.os).user) {
    why += " (" + expandPattern(folder.pattern, request.folders) + ")";
  }
  return why;
}

Result<> checkFolders(const RegisterRequest& request, const char* nothing) {
  if (onWindows(request)) {
    if (!windowsManifestsRoot(request.scope, request.folders.windows).empty()) return {};
    return Problem::of(
        Condition::absent,
        std::string("cannot find the ") +
            (request.scope == Scope::user ? "local application data" : "program data") +
            " folder; " + nothing);
  }
  if (request.scope != Scope::user) return {};
  std::optional<FolderProblem> problem = userFoldersProblem(request.folders);
  if (!problem) return {};
  return Problem::of(Condition::refused, problem->text + ": " + problem->remedy + "; " + nothing);
}

std::string sharedNote(const RegistrationTarget& target) {
  if (target.alsoReadBy.empty()) return "";
  return ", which " + displayNames(target.alsoReadBy) + " read" +
         (target.alsoReadBy.size() == 1 ? "s" : "") + " too";
}

}  // namespace velmor::registration
