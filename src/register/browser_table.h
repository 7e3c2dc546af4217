#pragma once

// The browsers that velmor-register knows, and where each looks for native-messaging host
// manifests on Linux and on macOS.

#include <string>
#include <string_view>
#include <vector>

// Which manifest a browser reads: `allowed_origins` (Chromium family) or `allowed_extensions`
// (Firefox).
enum class Family { chromium, firefox };

enum class HostOs { linuxOs, macOs };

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

  const BrowserPlaces& places(HostOs os) const { return os == HostOs::linuxOs ? onLinux : onMacos; }
};

// Google Chrome, Chromium, Microsoft Edge, Brave, Vivaldi and Firefox, in that order.
const std::vector<Browser>& browserTable();

// The browser called `name`, or none.
const Browser* findBrowser(std::string_view name);

// "chrome, chromium, edge, brave, vivaldi, firefox"
std::string browserNames();

// What the folder patterns stand for on this machine.
struct UserFolders {
  std::string home;
  // $XDG_CONFIG_HOME when it is absolute, else ~/.config: where the Chromium family keeps its
  // profiles on Linux. Unused on macOS.
  std::string config;
};

std::string expandPattern(std::string_view pattern, const UserFolders& folders);

// The folders, expanded, where `browser` reads manifests in `scope`, leaving out the folders of
// channels that have never been run here.
std::vector<std::string> manifestFolders(const Browser& browser, HostOs os, Scope scope,
                                         const UserFolders& folders);

// True when one of the browser's programs exists, or its profile folder (the folder above its
// first per-user manifest folder) does: it has been installed, or at least run.
bool browserIsPresent(const Browser& browser, HostOs os, const UserFolders& folders);
