#pragma once

// The browsers that velmor-register knows, and where each looks for native-messaging host
// manifests on Linux and on macOS, and for the keys that name them on Windows.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/platform.h"
#include "register/registry.h"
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

// Where a browser looks on Windows: not in folders but in the registry, for a key named after the
// host whose default value is the full path of its manifest; first under HKEY_CURRENT_USER, then
// under HKEY_LOCAL_MACHINE, in each of them through the views listed, and in each view under the
// keys listed (windows_places.h spells the whole order out).
struct WindowsPlaces {
  // The keys the host's key is looked for under, in the order the browser looks.
  std::vector<std::string> keys;
  // The views it reads HKEY_CURRENT_USER and HKEY_LOCAL_MACHINE through, in order.
  std::vector<RegistryView> userViews;
  std::vector<RegistryView> machineViews;
  // The key velmor-register writes for it, one of `keys`; browsers with the same one share it,
  // and the manifest it points at.
  std::string ownKey;
  // The folder of that manifest, below "Velmor\NativeMessagingHosts" in the user's local
  // application data folder, or in the machine's program data for all users.
  std::string manifestFolder;
  // Patterns of its programs: "%LOCALAPPDATA%\", "%PROGRAMFILES%\" or "%PROGRAMFILES(X86)%\"
  // and the rest of the path.
  std::vector<std::string> programs;
  // The key of its policies, where NativeMessagingUserLevelHosts set to 0 keeps it from reading
  // HKEY_CURRENT_USER's keys; empty where no such policy is known.
  std::string policyKey = {};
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
  WindowsPlaces onWindows = {};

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
