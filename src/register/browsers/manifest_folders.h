#pragma once

// Where the browsers of the table look for host manifests on Linux and macOS, which have folders
// for them: the folders of each scope, expanded for this user and machine, the order a browser
// searches them and which manifest it takes; its programs, which tell it is installed; and where
// a Snap or Flatpak of it shows. Plain functions of the table's Linux and macOS columns.

#include <string>
#include <string_view>
#include <vector>

#include "platform/platform.h"
#include "register/browsers/browser_table.h"
#include "register/browsers/user_folders.h"
#include "register/system/scope.h"

namespace velmor::registration {

// A pattern of the table with the home, configuration and root folders of `folders` in place.
std::string expandPattern(std::string_view pattern, const UserFolders& folders);

// The paths a pattern names here: its expansion, or for a pattern with a "*", each folder of this
// machine that its part up to the last "*" matches, sorted, with the rest of the pattern after it.
std::vector<std::string> expandMatches(std::string_view pattern, const UserFolders& folders);

// The folders, expanded, where `browser` reads manifests in `scope`, leaving out the folders of
// channels that have never been run here. For the Chromium family, folders.userDataDir replaces
// the user's folders.
std::vector<std::string> manifestFolders(const Browser& browser, platform::System system,
                                         Scope scope, const UserFolders& folders);

// True when one of the browser's programs exists, or one of its profiles' folders does (and holds
// more than a folder of host manifests, which is not the browser's doing): it has been installed,
// or at least run.
bool browserIsPresent(const Browser& browser, platform::System os, const UserFolders& folders);

// The folders of the browser's profiles that exist here, as browserIsPresent counts them, in the
// table's order.
std::vector<std::string> profilesFound(const Browser& browser, platform::System os,
                                       const UserFolders& folders);

// The browser's programs, expanded, in the table's order, whether or not they exist.
std::vector<std::string> programPaths(const Browser& browser, platform::System os,
                                      const UserFolders& folders);

// A manifest file that a browser looks for.
struct ManifestPlace {
  std::string path;
  Scope scope;
};

// Where the browser looks for the host's manifest, in the order it looks: its per-user folders
// before the system ones.
std::vector<ManifestPlace> manifestSearchOrder(const Browser& browser, platform::System os,
                                               const UserFolders& folders);

// Which of the manifests in its search order a browser takes.
enum class ManifestChoice {
  // The Chromium family takes the first file that exists, and fails on it if it cannot use it.
  firstFound,
  // Firefox passes over a manifest it cannot use (not JSON, another name or type, a relative
  // path, no valid add-on id) and takes the next; it does not look at the bridge before.
  firstUsable,
};
ManifestChoice manifestChoice(Family family);

enum class Sandbox { snap, flatpak };

// Where a Snap or a Flatpak of a browser shows once installed.
struct SandboxPlace {
  Sandbox kind;
  std::string path;
};

// On Linux: the Snap's command in /snap/bin, or /var/lib/snapd/snap/bin where the system keeps
// /snap there, then the Flatpak's folder in the system's installation and in the user's, which
// lives in `dataHome` ($XDG_DATA_HOME or ~/.local/share). Nothing for a browser with no such
// package, and nothing on macOS.
std::vector<SandboxPlace> sandboxPlaces(const Browser& browser, platform::System os,
                                        const UserFolders& folders, std::string_view dataHome);

// How a browser of `family` running in a Snap or Flatpak sandbox can start a host outside it.
enum class SandboxReach {
  // Not at all: the Chromium family starts hosts itself, and the sandbox forbids it.
  never,
  // Through the desktop portal, which reads the usual manifests and asks the user once.
  throughPortal,
};
SandboxReach sandboxReach(Family family);

}  // namespace velmor::registration
