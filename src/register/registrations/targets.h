#pragma once

// What write makes, list shows and remove takes away: the manifest file and, on Windows, the
// registry key that names it, with the browsers that read them. Some browsers share one (Brave
// reads Google Chrome's), so a target may serve more than the browsers asked for.

#include <optional>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "register/browser_table.h"
#include "register/registry.h"

struct RegistrationTarget {
  std::string manifest;
  // On Windows, the key whose default value is the manifest's path; none elsewhere.
  std::optional<RegistryKey> key;
  Family family;
  // The browsers asked for that read it, in the order asked; the first one names it in output.
  std::vector<const Browser*> browsers;
  // Browsers not asked for that read it too.
  std::vector<const Browser*> alsoReadBy;
  // The folder that velmor-register made for its manifests and takes away once nothing is left in
  // it; empty where it leaves the folders it wrote in.
  std::string ownFolder = {};
};

// The targets of `chosen` on `os` in `scope`, each once, in the order of `chosen` and then of each
// browser's folders. On Windows a target with no manifest path is one whose folder is unknown.
std::vector<RegistrationTarget> registrationTargets(const std::vector<const Browser*>& chosen,
                                                    platform::System os, Scope scope,
                                                    const UserFolders& folders);

// "Google Chrome", "Google Chrome and Brave", "Google Chrome, Chromium and Brave"
std::string displayNames(const std::vector<const Browser*>& browsers);
