#pragma once

// velmor-register doctor on Windows: for each browser the keys it reads in both hives and both
// views, in its order, the one it takes, and the manifest that one names with every check of the
// other systems' doctor; for the app, this user's pipe and the App Paths entry through which the
// bridge starts it. Same finding lines, verdict and statuses as elsewhere; it changes nothing.

#include <chrono>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "register/browser_table.h"
#include "register/doctor_report.h"
#include "register/register_commands.h"
#include "register/registry.h"
#include "register/windows_places.h"

// Who serves the app's pipe, as one attempt within a pause finds it.
enum class AppPipeState {
  listening,    // a server of this user took the connection
  busy,         // the pipe is there, but all its instances stayed taken
  otherUser,    // a server of another user, or one whose user cannot be told
  noPipe,       // no pipe of that name: the app is not running
  unreachable,  // it could not be opened for another reason (`problem`)
};

struct AppPipeProbe {
  AppPipeState state;
  std::string problem = {};
};

// Opens the pipe `name` once, waiting at most `limit` for an instance to be free, and closes it
// at once without sending anything. Only on Windows (app_pipe_windows.cc): doctor is given what
// it found.
AppPipeProbe probeAppPipe(const std::string& name, std::chrono::milliseconds limit);

struct WindowsDoctorInput {
  WindowsFolders folders;
  // The app's pipe for this user; empty when this user's SID cannot be told.
  std::string pipeName;
  // Who serves it, when it has a name.
  AppPipeProbe pipe = {AppPipeState::noPipe};
  // How the bridge starts the app: an App Paths name alone ("Velmor.exe"), or a full program
  // path and its arguments.
  std::vector<std::string> launchCommand;
  // For an App Paths name, the entry the bridge would start it through, as its own lookup finds
  // it (platform::findAppPathsEntry).
  platform::AppPathsEntry appPaths = {};
  // velmor-register.exe itself, whose full path the advice names; and the velmor-bridge.exe
  // beside it, which the manifests' bridges are compared with (empty when there is none).
  std::string ownProgram;
  std::string ownBridge;
  // The browsers to look at; all of them when empty.
  std::vector<const Browser*> browsers;
  // The extensions the build names, which each manifest must allow.
  std::vector<std::string> buildOrigins;
  std::vector<std::string> buildAddonIds;
};

// Looks at the registry and files of `stores`; changes nothing.
DoctorReport examineOnWindows(const WindowsDoctorInput& input, const SystemStores& stores);
