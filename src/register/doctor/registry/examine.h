#pragma once

// velmor-register doctor on Windows, where registry keys name the manifests and the app serves a
// pipe: for each browser the keys it reads in both hives and both views, in its order, the one it
// takes, and the manifest that one names with every check of the other systems' doctor
// (browser_findings.h); for the app, this user's pipe and the App Paths entry through which the
// bridge starts it (app_findings.h). Same finding lines, verdict and statuses as elsewhere; it
// changes nothing. It looks through the disk and registry it is given, so that a test on any
// system runs it; only the pipe is probed by Windows itself (app_pipe.h).

#include <string>
#include <vector>

#include "platform/platform.h"
#include "register/browsers/browser_table.h"
#include "register/browsers/known_folders.h"
#include "register/doctor/registry/app_pipe.h"
#include "register/doctor/report.h"
#include "register/system/stores.h"

namespace velmor::registration {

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

}  // namespace velmor::registration
