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

// Where a Flatpak of a browser reads manifests inside its sandbox, which sees of the home only
// the sandbox's own folder, sandboxFolder(home, flatpakId) (applink/app_endpoint.h), at the same
// path.
struct SandboxManifestFolders {
  // Its per-user folders of the Linux column as paths that are the same outside the sandbox and
  // in: a "$CONFIG/" or "$XDG_CONFIG/" one in the sandbox's configuration folder (Flatpak's
  // XDG_CONFIG_HOME), a "~/" one in the sandbox's folder where the Flatpak keeps it
  // (Browser::flatpakPersists); a channel's only where the folder above it exists there.
  std::vector<std::string> read;
  // Its per-user folders that the Flatpak does not keep, as the table writes them: inside the
  // sandbox they are gone with each run, and nothing outside can be put there. Where the first of
  // them, the folder the browser's builds read, is not kept (Zen, Floorp), that one alone, and
  // `read` is empty: the others serve only older builds.
  std::vector<std::string> lost;
};
SandboxManifestFolders sandboxManifestFolders(const Browser& browser, std::string_view home);

// How a browser of `family` running in a Snap or Flatpak sandbox can start a host outside it.
enum class SandboxReach {
  // Not at all: the Chromium family starts hosts itself, and the sandbox forbids it.
  never,
  // Through the desktop portal, which reads the usual manifests and asks the user once.
  throughPortal,
};
SandboxReach sandboxReach(Family family);

}  // namespace velmor::registration
