// velmor-register on Windows: the commands and options of the other systems, over the
// registry keys through which Windows' browsers find a native-messaging host and the manifests
// they name (windows_registration.h), and doctor there (windows_doctor.h).
//
//   velmor-register.exe write|list|remove|doctor [options]   (velmor-register --help tells them)
//
// Exit statuses: RegisterStatus; doctor's are 0 when a browser can reach the app through the
// bridge, 1 when none can.

#include <windows.h>

// After <windows.h>, which it needs.
#include <shellapi.h>

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "applink/socket_endpoint.h"
#include "bridge/bridge_settings.h"
#include "common/path_list.h"
#include "platform/platform.h"
#include "platform/windows_text.h"
#include "register/register_arguments.h"
#include "register/registration_input.h"
#include "register/registry.h"
#include "register/windows_doctor.h"
#include "register/windows_files.h"
#include "register/windows_registration.h"
#include "registration_defaults.h"
#include "velmor_version.h"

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

// The extensions the build names (ids separated by ';', checked when it was configured).
std::vector<std::string> buildExtensions(const char* ids, bool chromium) {
  std::vector<std::string> list;
  for (const std::string& id : splitList(ids, ';')) {
    list.push_back(chromium ? originOfExtension(id) : id);
  }
  return list;
}

std::string folderOf(const std::string& path) {
  size_t slash = path.find_last_of("\\/");
  return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

CommandOutput run(RegisterArguments& arguments) {
  RegisterRequest& request = arguments.request;
  request.os = platform::System::windows;
  if (!arguments.root.empty() || !arguments.userDataDir.empty()) {
    return {"",
            std::string("velmor-register: ") +
                (arguments.root.empty() ? "--user-data-dir" : "--root") +
                " is not for Windows, where browsers find the bridge through the registry\n",
            refused};
  }
  WindowsFolders folders = currentWindowsFolders();
  std::unique_ptr<Registry> registry = systemRegistry();
  std::optional<std::string> program = ownWindowsProgramPath();
  std::string ownBridge =
      program ? appendWindowsPath(folderOf(*program), "velmor-bridge.exe") : std::string();
  switch (arguments.command) {
    case RegisterCommand::help:
      return {registerUsage(platform::System::windows), "", done};
    case RegisterCommand::version:
      return {std::string("velmor-register ") + velmorVersion + "\n", "", done};
    case RegisterCommand::write:
      if (!arguments.bridge && ownBridge.empty()) {
        return {"",
                "velmor-register: cannot tell where this program is; name the bridge with "
                "--bridge PATH\n",
                refused};
      }
      request.bridge = arguments.bridge.value_or(ownBridge);
      // Extensions named here replace the build's.
      if (request.origins.empty())
        request.origins = buildExtensions(defaultChromeExtensionIds, true);
      if (request.addonIds.empty()) {
        request.addonIds = buildExtensions(defaultFirefoxExtensionIds, false);
      }
      return writeRegistrations(request, folders, *registry);
    case RegisterCommand::list:
      return listRegistrations(request, folders, *registry);
    case RegisterCommand::remove:
      return removeRegistrations(request, folders, *registry);
    case RegisterCommand::doctor: {
      WindowsDoctorInput input;
      input.folders = folders;
      input.pipeName = bridgeEndpoint();
      input.launchCommand = builtInBridgeSettings().connect.launchCommand;
      input.ownProgram = program.value_or("");
      if (isWindowsFile(ownBridge)) input.ownBridge = ownBridge;
      input.browsers = request.browsers;
      input.buildOrigins = buildExtensions(defaultChromeExtensionIds, true);
      input.buildAddonIds = buildExtensions(defaultFirefoxExtensionIds, false);
      DoctorReport report = examineOnWindows(input, *registry);
      return {reportText(report), "", report.status};
    }
  }
  return {};
}

}  // namespace

int main() {
  std::vector<std::string> words = utf8Arguments();
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  std::variant<RegisterArguments, ArgumentError> parsed =
      parseRegisterArguments(static_cast<int>(words.size()), argv.data());
  CommandOutput output;
  if (ArgumentError* error = std::get_if<ArgumentError>(&parsed)) {
    output.err = "velmor-register: " + error->message + "\n" +
                 (error->showUsage ? registerUsage(platform::System::windows) : "");
    output.status = refused;
  } else {
    output = run(std::get<RegisterArguments>(parsed));
  }
  std::fputs(output.out.c_str(), stdout);
  std::fputs(output.err.c_str(), stderr);
  std::fflush(stdout);
  return output.status;
}
