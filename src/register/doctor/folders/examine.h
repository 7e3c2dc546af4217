#pragma once

// velmor-register doctor on Linux and macOS, where browsers find the host in folders and the app
// listens on a socket; built only there (examine_posix.cc). For this user, whether each browser
// can start the bridge and the bridge can reach or start the app, one finding a line, each
// problem with what to do. It reads files and connects once to the app's socket; it changes
// nothing and starts nothing.

#include <string>
#include <vector>

#include "platform/platform.h"
#include "register/browsers/browser_table.h"
#include "register/browsers/user_folders.h"
#include "register/doctor/report.h"
#include "register/system/disk.h"

namespace velmor::registration {

// Everything doctor looks at, or looks by; the program fills it from its environment.
struct DoctorInput {
  platform::System os;
  // The home and configuration folders, a user data folder, and the root of the system's.
  UserFolders folders;
  // The user's data folder ($XDG_DATA_HOME or ~/.local/share on Linux), where user-installed
  // Flatpaks and desktop files are; and $XDG_DATA_DIRS.
  std::string dataHome = {};
  std::string dataDirs = {};
  // Where the bridge connects to the app; empty when it cannot tell (no home folder).
  std::string socketPath = {};
  // How the bridge starts the app: an absolute program and its arguments.
  std::vector<std::string> launchCommand = {};
  // $DISPLAY and $WAYLAND_DISPLAY, empty when unset: a launch command that opens the app on a
  // display needs one of them.
  std::string display = {};
  std::string waylandDisplay = {};
  // The app's id, by which the launch command finds its desktop file on Linux.
  std::string appId = {};
  // velmor-register as the commands doctor advises start it, unquoted: its name, or its full path
  // where the shell would not find this program by its name.
  std::string program = "velmor-register";
  // velmor-register's own file; empty when it cannot be told.
  std::string ownProgram = {};
  // The velmor-bridge beside velmor-register, which the manifests' bridges are compared with;
  // empty when it cannot be told.
  std::string ownBridge = {};
  // The browsers to look at; all of them when empty.
  std::vector<const Browser*> browsers = {};
  // The extensions that this build of Velmor names (origins, and Firefox add-on ids): each
  // manifest must allow them. Empty when the build names none.
  std::vector<std::string> buildOrigins = {};
  std::vector<std::string> buildAddonIds = {};
};

// Reads the manifests and programs through `disk`.
DoctorReport examine(const DoctorInput& input, Disk& disk);

}  // namespace velmor::registration
