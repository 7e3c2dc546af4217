#pragma once

// The user's folders in which browsers look for manifests, as the environment and the options
// give them, and what makes them unusable.

#include <optional>
#include <string>
#include <string_view>

#include "common/result.h"
#include "platform/platform.h"
#include "register/browsers/known_folders.h"

namespace velmor::registration {

// What the folder patterns of the browser table stand for on this machine.
struct UserFolders {
  std::string home;
  // Where the Chromium family keeps its profiles on Linux: $CHROME_CONFIG_HOME when set, else
  // $XDG_CONFIG_HOME when it is absolute, else ~/.config. Unused on macOS.
  std::string config;
  // The folder that stands for "/" in absolute patterns; empty for the machine's own. Lets the
  // system's folders be looked at in a copy, e.g. a package's tree or a test's.
  std::string root = {};
  // A Chromium-family profile folder given as the browser's --user-data-dir: the user's
  // manifests are then in its NativeMessagingHosts folder alone. Empty for the browsers' own.
  std::string userDataDir = {};
  // What the Windows column's patterns stand for; unused elsewhere.
  WindowsFolders windows = {};
  // The user's configuration folder as programs other than the Chromium family take it on Linux:
  // $XDG_CONFIG_HOME when it is absolute, else ~/.config, which stands for it when this is empty.
  std::string xdgConfig = {};
};

// The folders for `system` from the home folder and the values of $XDG_CONFIG_HOME and
// $CHROME_CONFIG_HOME (empty when unset). Chrome and its family read CHROME_CONFIG_HOME on
// Linux only, before XDG_CONFIG_HOME, and take it as it is; a relative XDG_CONFIG_HOME counts
// for nothing, for them as for the others.
UserFolders userFoldersOf(platform::System system, std::string_view home,
                          std::string_view xdgConfigHome, std::string_view chromeConfigHome);

// Why a folder cannot be used, and what to do about it.
struct FolderProblem {
  std::string text;    // e.g. "the home folder /nonexistent does not exist"
  std::string remedy;  // e.g. "set HOME to your home folder"
};

// What keeps `home` from being the user's home folder: unknown, not an absolute path, missing,
// or not a folder; none when it is one.
std::optional<FolderProblem> homeFolderProblem(std::string_view home);

// What keeps the user's own manifest folders of `folders` from being used: the home folder's
// problem, a relative CHROME_CONFIG_HOME, or a user data folder that is not a folder.
std::optional<FolderProblem> userFoldersProblem(const UserFolders& folders);

// What keeps this program from writing in a home that another user owns, `owned` saying whose
// (Disk::checkOwnHome), and what to do.
FolderProblem otherUsersHome(const Problem& owned);

}  // namespace velmor::registration
