#include "register/manifest_targets.h"

#include <algorithm>

#include "platform/platform.h"
#include "register/host_manifest.h"

namespace {

bool contains(const std::vector<const Browser*>& browsers, const Browser* browser) {
  return std::find(browsers.begin(), browsers.end(), browser) != browsers.end();
}

std::vector<std::string> manifestPaths(const Browser& browser, platform::System os, Scope scope,
                                       const UserFolders& folders) {
  std::vector<std::string> paths;
  for (const std::string& folder : manifestFolders(browser, os, scope, folders)) {
    paths.push_back(platform::appendPathComponent(folder, manifestFileName()));
  }
  return paths;
}

}  // namespace

std::vector<ManifestTarget> manifestTargets(const std::vector<const Browser*>& chosen,
                                            platform::System os, Scope scope,
                                            const UserFolders& folders) {
  std::vector<ManifestTarget> targets;
  for (const Browser* browser : chosen) {
    for (const std::string& path : manifestPaths(*browser, os, scope, folders)) {
      auto same = std::find_if(targets.begin(), targets.end(),
                               [&](const ManifestTarget& target) { return target.path == path; });
      if (same == targets.end()) {
        targets.push_back({path, {browser}, {}});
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
    for (const std::string& path : manifestPaths(other, os, scope, ownFolders)) {
      for (ManifestTarget& target : targets) {
        if (target.path == path && !contains(target.alsoReadBy, &other)) {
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
