#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>

#include "applink/socket_endpoint.h"
#include "bridge/bridge_settings.h"
#include "register/doctor/folders/examine.h"
#include "register/program/own_path.h"
#include "register/program/this_system.h"

namespace velmor::registration {

namespace {

std::string environmentValue(const char* name) {
  const char* value = std::getenv(name);
  return value == nullptr ? "" : value;
}

// How a command that doctor prints starts this program, unquoted: by its name when the shell finds
// this very program by it, else by its full path (run from a build folder, or from a prefix that
// is not on PATH), so that the command does what it says when pasted.
std::string commandName(const std::string& ownProgram) {
  if (ownProgram.empty()) return "velmor-register";
  std::string path = environmentValue("PATH");
  for (size_t start = 0; start <= path.size();) {
    size_t end = std::min(path.find(':', start), path.size());
    std::string folder = path.substr(start, end - start);
    start = end + 1;
    if (folder.empty()) continue;
    std::string candidate = folder + "/velmor-register";
    if (access(candidate.c_str(), X_OK) != 0) continue;
    std::error_code error;
    if (std::filesystem::equivalent(candidate, ownProgram, error)) return "velmor-register";
    break;
  }
  return ownProgram;
}

}  // namespace

ThisSystem thisSystem(int argc, char** argv) {
  ThisSystem system{platform::currentSystem()};
  system.arguments.assign(argv, argv + argc);
  system.folders =
      userFoldersOf(system.os, platform::homeFolder(), environmentValue("XDG_CONFIG_HOME"),
                    environmentValue("CHROME_CONFIG_HOME"));
  if (std::optional<std::string> program = ownProgramPath()) {
    system.ownProgram = *program;
    system.ownBridge = platform::appendPathComponent(
        std::filesystem::path(*program).parent_path().string(), "velmor-bridge");
  }
  system.dataHome = platform::applicationDataFolder();
  system.disk = systemDisk();
  system.registry = std::make_unique<NoRegistry>();
  return system;
}

DoctorReport examineThisSystem(const RegisterRequest& request, ThisSystem& system,
                               const BuildExtensions& build) {
  DoctorInput input{request.os, request.folders};
  input.dataHome = system.dataHome;
  input.dataDirs = environmentValue("XDG_DATA_DIRS");
  input.socketPath = bridgeSocketPath();
  BridgeSettings bridge = builtInBridgeSettings();
  input.launchCommand = bridge.connect.launchCommand;
  input.display = environmentValue("DISPLAY");
  input.waylandDisplay = environmentValue("WAYLAND_DISPLAY");
  input.appId = bridge.appId;
  input.ownBridge = system.ownBridge;
  input.program = commandName(system.ownProgram);
  input.ownProgram = system.ownProgram;
  input.browsers = request.browsers;
  input.buildOrigins = build.origins;
  input.buildAddonIds = build.addonIds;
  return examine(input, *system.disk);
}

}  // namespace velmor::registration
