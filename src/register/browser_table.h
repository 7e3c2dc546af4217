#pragma once

// The browsers that velmor-register knows, and where each looks for native-messaging host
// manifests on Linux and on macOS.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/platform.h"
#include "register/user_folders.h"

// Which manifest a browser reads: `allowed_origins` (Chromium family) or `allowed_extensions`
// (Firefox).
enum class Family { chromium, firefox };

// The user's own folders, or the folders shared by every user of the machine.
enum class Scope { user, system };

// A folder written as a pattern: "~/" stands for the home folder and "$CONFIG/" for the
// user's configuration folder; any other pattern is an absolute path.
struct ManifestFolder {
  std::string pattern;
  // False for a folder used only where the folder above it exists: that of another channel of
  // the same browser (beta, dev...) once that channel has run, or /usr/lib64's where it is used.
  bool always = true;
};

struct BrowserPlaces {
  std::vector<ManifestFolder> user;
  std::vector<ManifestFolder> system;
  // Patterns of the browser's programs or app bundles; any one present means it is installed.
  std::vector<std::string> programs;
};

struct Browser {
  std::string name;         // as given to --browser
  std::string displayName;  // as a person knows it
  Family family;
  BrowserPlaces onLinux;
  BrowserPlaces onMacos;
  // Its names as a sandboxed package on Linux; empty where there is none.
  std::string snapName = {};
  std::string flatpakId = {};

  const BrowserPlaces& places(platform::System system) const {
    return system == platform::System::linuxOs ? onLinux : onMacos;
  }
};

// Google Chrome, Chromium, Microsoft Edge, Brave, Vivaldi and Firefox, in that order.
const std::vector<Browser>& browserTable();

// The browser called `name`, or none.
const Browser* findBrowser(std::string_view name);

// "chrome, chromium, edge, brave, vivaldi, firefox"
std::string browserNames();

// The absolute `path` as seen under `root`; `path` itself when `root` is empty.
std::string underRoot(std::string_view root, std::string_view path);

std::string expandPattern(std::string_view pattern, const UserFolders& folders);

// The folders, expanded, where `browser` reads manifests in `scope`, leaving out the folders of
// channels that have never been run here. For the Chromium family, folders.userDataDir replaces
// the user's folders.
std::vector<std::string> manifestFolders(const Browser& browser, platform::System system,
                                         Scope scope, const UserFolders& folders);

// True when one of the browser's programs exists, or its profile folder (the folder above its
// first per-user manifest folder) does: it has been installed, or at least run.
bool browserIsPresent(const Browser& browser, platform::System os, const UserFolders& folders);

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
