// Writes, lists and removes the native-messaging host manifests through which browsers start
// velmor-bridge, for Google Chrome, Chromium, Microsoft Edge, Brave, Vivaldi and Firefox on
// Linux and macOS; and tells what keeps them from working (doctor).
//
//   velmor-register write|list|remove|doctor [options]   (velmor-register --help tells them)
//
// This file reads the arguments (register_arguments.h) and the environment, and hands them as
// values to the commands (register_commands.h) or to doctor (doctor.h). Exit statuses:
// RegisterStatus; doctor's are 0 when a browser can reach the app through the bridge, 1 when
// none can.

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "applink/socket_endpoint.h"
#include "bridge/bridge_settings.h"
#include "common/path_list.h"
#include "platform/platform.h"
#include "register/doctor.h"
#include "register/own_path.h"
#include "register/register_arguments.h"
#include "register/register_commands.h"
#include "register/registration_input.h"
#include "registration_defaults.h"
#include "velmor_version.h"

namespace {

std::string environmentValue(const char* name) {
  const char* value = std::getenv(name);
  return value == nullptr ? "" : value;
}

// The velmor-bridge beside this program, where `cmake --install` and the package put it.
std::optional<std::string> bridgeBesideThisProgram() {
  std::optional<std::string> program = ownProgramPath();
  if (!program) return std::nullopt;
  return platform::appendPathComponent(std::filesystem::path(*program).parent_path().string(),
                                       "velmor-bridge");
}

// The extensions the build names (ids separated by ';', checked when it was configured).
std::vector<std::string> buildExtensions(const char* ids, bool chromium) {
  std::vector<std::string> list;
  for (const std::string& id : splitList(ids, ';')) {
    list.push_back(chromium ? originOfExtension(id) : id);
  }
  return list;
}

CommandOutput doctor(const RegisterArguments& arguments) {
  const RegisterRequest& request = arguments.request;
  DoctorInput input{request.os, request.folders};
  input.dataHome = platform::applicationDataFolder();
  input.dataDirs = environmentValue("XDG_DATA_DIRS");
  input.socketPath = bridgeSocketPath();
  BridgeSettings bridge = builtInBridgeSettings();
  input.launchCommand = bridge.connect.launchCommand;
  input.appId = bridge.appId;
  input.ownBridge = bridgeBesideThisProgram().value_or("");
  input.browsers = request.browsers;
  input.buildOrigins = buildExtensions(defaultChromeExtensionIds, true);
  input.buildAddonIds = buildExtensions(defaultFirefoxExtensionIds, false);
  DoctorReport report = examine(input);
  return {reportText(report), "", report.status};
}

CommandOutput run(RegisterArguments& arguments) {
  RegisterRequest& request = arguments.request;
  request.folders = userFoldersOf(request.os, platform::homeFolder(),
                                  environmentValue("XDG_CONFIG_HOME"),
                                  environmentValue("CHROME_CONFIG_HOME"));
  request.folders.root = arguments.root;
  request.folders.userDataDir = arguments.userDataDir;
  request.dataHome = platform::applicationDataFolder();
  switch (arguments.command) {
    case RegisterCommand::help:
      return {registerUsage(platform::currentSystem()), "", done};
    case RegisterCommand::version:
      return {std::string("velmor-register ") + velmorVersion + "\n", "", done};
    case RegisterCommand::write:
      if (!arguments.bridge) arguments.bridge = bridgeBesideThisProgram();
      if (!arguments.bridge) {
        return {"", "velmor-register: cannot tell where this program is; name the bridge with "
                    "--bridge PATH\n", refused};
      }
      request.bridge = *arguments.bridge;
      // Extensions named here replace the build's.
      if (request.origins.empty()) request.origins = buildExtensions(defaultChromeExtensionIds, true);
      if (request.addonIds.empty()) {
        request.addonIds = buildExtensions(defaultFirefoxExtensionIds, false);
      }
      return writeManifests(request);
    case RegisterCommand::list:
      return listManifests(request);
    case RegisterCommand::remove:
      return removeManifests(request);
    case RegisterCommand::doctor:
      return doctor(arguments);
  }
  return {};
}

}  // namespace

int main(int argc, char** argv) {
  std::variant<RegisterArguments, ArgumentError> parsed = parseRegisterArguments(argc, argv);
  CommandOutput output;
  if (ArgumentError* error = std::get_if<ArgumentError>(&parsed)) {
    output.err = "velmor-register: " + error->message + "\n" +
                 (error->showUsage ? registerUsage(platform::currentSystem()) : "");
    output.status = refused;
  } else {
    output = run(std::get<RegisterArguments>(parsed));
  }
  std::fputs(output.out.c_str(), stdout);
  std::fputs(output.err.c_str(), stderr);
  std::fflush(stdout);
  return output.status;
}
