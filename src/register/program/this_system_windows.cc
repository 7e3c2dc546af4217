#include <windows.h>

// After <windows.h>, which they need.
#include <knownfolders.h>
#include <shellapi.h>
#include <shlobj.h>

#include "applink/socket_endpoint.h"
#include "bridge/bridge_settings.h"
#include "platform/text_windows.h"
#include "register/doctor/registry/examine.h"
#include "register/program/own_path.h"
#include "register/program/this_system.h"
#include "register/system/paths.h"

namespace velmor::registration {

namespace {

// The program's arguments in UTF-8: main's own are in the ANSI code page, which cannot hold
// every path.
std::vector<std::string> utf8Arguments() {
  std::vector<std::string> arguments;
  int count = 0;
  wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
  if (wide == nullptr) return arguments;
  for (int index = 0; index < count; ++index) arguments.push_back(platform::narrow(wide[index]));
  LocalFree(wide);
  return arguments;
}

std::string knownFolder(REFKNOWNFOLDERID id) {
  wchar_t* path = nullptr;
  std::string folder;
  if (SUCCEEDED(SHGetKnownFolderPath(id, KF_FLAG_DONT_VERIFY, nullptr, &path))) {
    folder = platform::narrow(path);
  }
  CoTaskMemFree(path);
  return folder;
}

// This user's local application data, the machine's program data and program files folders.
WindowsFolders currentWindowsFolders() {
  return {knownFolder(FOLDERID_LocalAppData), knownFolder(FOLDERID_ProgramData),
          knownFolder(FOLDERID_ProgramFilesX64), knownFolder(FOLDERID_ProgramFilesX86)};
}

}  // namespace

ThisSystem thisSystem(int, char**) {
  ThisSystem system{platform::System::windows, utf8Arguments()};
  system.folders.windows = currentWindowsFolders();
  if (std::optional<std::string> program = ownProgramPath()) {
    system.ownProgram = *program;
    system.ownBridge =
        appendWindowsPath(program->substr(0, program->find_last_of("\\/")), "velmor-bridge.exe");
  }
  system.disk = systemDisk();
  system.registry = systemRegistry();
  return system;
}

DoctorReport examineThisSystem(const RegisterRequest& request, ThisSystem& system,
                               const BuildExtensions& build) {
  WindowsDoctorInput input;
  input.folders = request.folders.windows;
  if (velmor::Result<std::string> pipe = velmor::findBridgeEndpoint()) input.pipeName = *pipe;
  if (!input.pipeName.empty()) input.pipe = probeAppPipe(input.pipeName, doctorConnectLimit);
  input.launchCommand = builtInBridgeSettings().connect.launchCommand;
  if (input.launchCommand.size() == 1) {
    input.appPaths = platform::findAppPathsEntry(input.launchCommand.front());
  }
  input.ownProgram = system.ownProgram;
  if (system.disk->checkProgram(system.ownBridge)) input.ownBridge = system.ownBridge;
  input.browsers = request.browsers;
  input.buildOrigins = build.origins;
  input.buildAddonIds = build.addonIds;
  return examineOnWindows(input, {*system.disk, *system.registry});
}

}  // namespace velmor::registration
