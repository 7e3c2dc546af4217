#include "register/registration_targets.h"

#include <algorithm>

#include "platform/platform.h"
#include "register/host_manifest.h"
#include "register/windows_places.h"

namespace {

bool contains(const std::vector<const Browser*>& browsers, const Browser* browser) {
  return std::find(browsers.begin(), browsers.end(), browser) != browsers.end();
}

// The places where `browser` reads the host in `scope`, as targets of it alone.
std::vector<RegistrationTarget> placesOf(const Browser& browser, platform::System os, Scope scope,
                                         const UserFolders& folders) {
  if (os == platform::System::windows) {
    std::string root = windowsManifestsRoot(scope, folders.windows);
    return {{windowsManifestPath(browser, scope, folders.windows),
             registryTarget(browser, scope),
             browser.family,
             {&browser},
             {},
             root.substr(0, root.find_last_of('\\'))}};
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

// One target is another when they are the same key, or, where there are no keys, the same file.
bool sameTarget(const RegistrationTarget& one, const RegistrationTarget& other) {
  return one.key ? one.key == other.key : one.manifest == other.manifest;
}

}  // namespace

std::vector<RegistrationTarget> registrationTargets(const std::vector<const Browser*>& chosen,
                                                    platform::System os, Scope scope,
                                                    const UserFolders& folders) {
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
  for (const Browser& other : browserTable()) {
    if (contains(chosen, &other)) continue;
    for (const RegistrationTarget& place : placesOf(other, os, scope, ownFolders)) {
      for (RegistrationTarget& target : targets) {
        if (sameTarget(target, place) && !contains(target.alsoReadBy, &other)) {
          target.alsoReadBy.push_back(&other);
        }
      }
    }
  }
  return targets;
}

std::string displayNames(const std::vector<const Browser*>& browsers) {
  std::string names;
  for (size_t index = 0; index < browsers.size(); ++index) {
    if (index > 0) names += index + 1 == browsers.size() ? " and " : ", ";
    names += browsers[index]->displayName;
  }
  return names;
}
