#pragma once

// The manifest files that write, list and remove work on, and which browsers read each: some
// browsers share a folder (Brave reads Google Chrome's), so a file may serve more than the
// browsers asked for.

#include <string>
#include <vector>

#include "platform/platform.h"
#include "register/browser_table.h"

struct ManifestTarget {
  std::string path;
  // The browsers asked for that read it, in the order asked; the first one names it in output.
  std::vector<const Browser*> browsers;
  // Browsers not asked for that read it too.
  std::vector<const Browser*> alsoReadBy;
};

// The manifest files of `chosen` in `scope`, each path once, in the order of `chosen` and then of
// each browser's folders.
std::vector<ManifestTarget> manifestTargets(const std::vector<const Browser*>& chosen,
                                            platform::System os, Scope scope,
                                            const UserFolders& folders);

// "Google Chrome", "Google Chrome and Brave", "Google Chrome, Chromium and Brave"
std::string displayNames(const std::vector<const Browser*>& browsers);
