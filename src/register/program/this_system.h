#pragma once

// What velmor-register takes from the system it runs on, so that one main serves every system:
// this_system_posix.cc and this_system_windows.cc fill it and look at the app for doctor.

#include <memory>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "register/browsers/user_folders.h"
#include "register/doctor/report.h"
#include "register/registrations/request.h"
#include "register/system/disk.h"
#include "register/system/registry.h"

namespace velmor::registration {

struct ThisSystem {
  platform::System os;
  // The program's arguments in UTF-8, its name first.
  std::vector<std::string> arguments = {};
  // The user's folders, as the environment and the system give them.
  UserFolders folders = {};
  // The user's data folder ($XDG_DATA_HOME or ~/.local/share), where a Flatpak installed for the
  // user alone is; empty where there is none.
  std::string dataHome = {};
  // This program's own file, and the velmor-bridge beside it, where `cmake --install`, the
  // package and the installer put it; empty when the system cannot tell.
  std::string ownProgram = {};
  std::string ownBridge = {};
  std::unique_ptr<Disk> disk = {};
  // Windows' own; elsewhere one that holds nothing.
  std::unique_ptr<Registry> registry = {};
};

ThisSystem thisSystem(int argc, char** argv);

// The extensions this build of Velmor names, which doctor expects every manifest to allow.
struct BuildExtensions {
  std::vector<std::string> origins;
  std::vector<std::string> addonIds;
};

// Doctor's report on this system for the browsers `request` names, with everything it looks at
// that the commands do not: the app's socket or pipe and how the bridge starts it.
DoctorReport examineThisSystem(const RegisterRequest& request, ThisSystem& system,
                               const BuildExtensions& build);

}  // namespace velmor::registration
