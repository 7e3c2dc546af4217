// Writes, lists and removes the registrations through which browsers start velmor-bridge, for
// every browser of the table (browsers/browser_table.h) on Linux, macOS and Windows; and tells
// what keeps them from working (doctor).
//
//   velmor-register write|list|remove|doctor [options]   (velmor-register --help tells them)
//
// This file reads the arguments (command_line.h) and what the system gives (this_system.h), and
// hands them as values to the commands (registrations/commands.h) or to doctor. Exit statuses:
// RegisterStatus; doctor's are 0 when a browser can reach the app through the bridge, 1 when none
// can.

#include <algorithm>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "common/text/path_list.h"
#include "register/doctor/report.h"
#include "register/manifests/extension_ids.h"
#include "register/program/command_line.h"
#include "register/program/this_system.h"
#include "register/registrations/commands.h"
#include "registration_defaults.h"
#include "velmor_version.h"

namespace velmor::registration {

namespace {

// The extensions the build names (ids separated by ';', checked when it was configured).
std::vector<std::string> buildExtensions(const char* ids, bool chromium) {
  std::vector<std::string> list;
  for (const std::string& id : splitList(ids, ';')) {
    list.push_back(chromium ? originOfExtension(id) : id);
  }
  return list;
}

// `text`, lines of paths and of what files hold, as the terminal may show it: each line's control
// characters escaped, as doctor's report shows them.
std::string shown(std::string_view text) {
  std::string lines;
  for (size_t start = 0; start < text.size();) {
    size_t end = std::min(text.find('\n', start), text.size());
    lines += printable(text.substr(start, end - start));
    if (end < text.size()) lines += '\n';
    start = end + 1;
  }
  return lines;
}

CommandOutput run(RegisterArguments& arguments, ThisSystem& system) {
  RegisterRequest& request = arguments.request;
  request.os = system.os;
  request.folders = system.folders;
  if (system.os == platform::System::windows &&
      (!arguments.root.empty() || !arguments.userDataDir.empty())) {
    return {"",
            std::string("velmor-register: ") +
                (arguments.root.empty() ? "--user-data-dir" : "--root") +
                " is not for Windows, where browsers find the bridge through the registry\n",
            refused};
  }
  request.folders.root = arguments.root;
  request.folders.userDataDir = arguments.userDataDir;
  BuildExtensions build{buildExtensions(defaultChromeExtensionIds, true),
                        buildExtensions(defaultFirefoxExtensionIds, false)};
  SystemStores stores{*system.disk, *system.registry};
  request.dataHome = system.dataHome;
  switch (arguments.command) {
    case RegisterCommand::help:
      return {registerUsage(system.os), "", done};
    case RegisterCommand::version:
      return {std::string("velmor-register ") + velmorVersion + "\n", "", done};
    case RegisterCommand::write:
      request.bridge = arguments.bridge.value_or(system.ownBridge);
      // An empty --bridge is a path of its own, which write refuses as such.
      if (!arguments.bridge && request.bridge.empty()) {
        return {"",
                "velmor-register: cannot tell where this program is; name the bridge with "
                "--bridge PATH\n",
                refused};
      }
      // Extensions named here replace the build's.
      if (request.origins.empty()) request.origins = build.origins;
      if (request.addonIds.empty()) request.addonIds = build.addonIds;
      return writeRegistrations(request, stores);
    case RegisterCommand::list:
      return listRegistrations(request, stores);
    case RegisterCommand::remove:
      return removeRegistrations(request, stores);
    case RegisterCommand::doctor: {
      DoctorReport report = examineThisSystem(request, system, build);
      return {reportText(report), "", report.status};
    }
  }
  return {};
}

// What `run` says, shown as the terminal may show it (doctor's report is already).
CommandOutput shownOutput(RegisterArguments& arguments, ThisSystem& system) {
  CommandOutput output = run(arguments, system);
  if (arguments.command != RegisterCommand::doctor) output.out = shown(output.out);
  output.err = shown(output.err);
  return output;
}

int registerMain(int argc, char** argv) {
  ThisSystem system = thisSystem(argc, argv);
  std::vector<char*> words;
  for (std::string& word : system.arguments) words.push_back(word.data());
  words.push_back(nullptr);
  Result<RegisterArguments> parsed =
      parseRegisterArguments(static_cast<int>(system.arguments.size()), words.data());
  CommandOutput output;
  if (!parsed) {
    output.err = shown("velmor-register: " + parsed.words() + "\n" +
                       (showsUsage(parsed.problem()) ? registerUsage(system.os) : ""));
    output.status = refused;
  } else {
    output = shownOutput(*parsed, system);
  }
  std::fputs(output.out.c_str(), stdout);
  std::fputs(output.err.c_str(), stderr);
  std::fflush(stdout);
  return output.status;
}

}  // namespace

}  // namespace velmor::registration

int main(int argc, char** argv) {
  return velmor::registration::registerMain(argc, argv);
}
