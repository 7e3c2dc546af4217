#pragma once

// The browsers that velmor-register knows, one row each: where each looks for native-messaging
// host manifests on Linux and on macOS, for the keys that name them on Windows, its programs and
// its sandboxed packages. What is made of the rows is in manifest_folders.h (Linux, macOS) and
// registry_places.h (Windows); a browser added to the table is known to every command.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/platform.h"
#include "register/manifests/host_manifest.h"
#include "register/system/registry.h"

namespace velmor::registration {

// A folder written as a pattern: "~/" stands for the home folder, "$CONFIG/" for the folder in
// which the Chromium family keeps its profiles and "$XDG_CONFIG/" for the user's configuration
// folder as other programs take it; any other pattern is an absolute path. A "*" stands for any
// one name in a folder: such a pattern names every folder of this machine that it matches, up to
// its last "*", and nothing where none does (a browser unpacked wherever its user put it).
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
  // Patterns of the folders of its profiles: any one present means it has run here, wherever it
  // is installed.
  std::vector<std::string> profiles = {};
};

// Where a browser looks on Windows: not in folders but in the registry, for a key named after the
// host whose default value is the full path of its manifest; first under HKEY_CURRENT_USER, then
// under HKEY_LOCAL_MACHINE, in each of them through the views listed, and in each view under the
// keys listed (registry_places.h spells the whole order out).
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
  // The name of another browser of the table whose key and manifest are written with this one's,
  // for builds that have been seen to read that browser's key instead of their own; empty for
  // none.
  std::string alsoWrites = {};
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
  // The folders of the home ("~/" and a name) that its Flatpak keeps in the sandbox's own folder
  // (Flatpak's --persist), so that a per-user folder of onLinux under one of them is read inside
  // the sandbox too. "$CONFIG/" folders are the sandbox's configuration folder and always kept:
  // the Chromium family needs none. A "~/" folder under none of them is gone inside.
  std::vector<std::string> flatpakPersists = {};
  WindowsPlaces onWindows = {};

  const BrowserPlaces& places(platform::System system) const {
    return system == platform::System::linuxOs ? onLinux : onMacos;
  }
};

// Whether velmor-register knows where `browser` reads manifests on `system`: a folder on Linux
// or macOS, a key on Windows. A browser is offered only where it is.
bool offeredOn(const Browser& browser, platform::System system);

// Every browser velmor-register knows, in the order the commands and doctor take them.
const std::vector<Browser>& browserTable();

// The browsers of the table offered on `system`, in its order.
std::vector<const Browser*> browsersOn(platform::System system);

// The browser called `name`, or none.
const Browser* findBrowser(std::string_view name);

// The names of the browsers offered on `system` in the table's order, separated by ", ":
// "chrome, chromium, ...".
std::string browserNames(platform::System system);

}  // namespace velmor::registration
