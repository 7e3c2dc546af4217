#include "applink/launcher.h"

#include "common/log_line.h"
#include "launch_command.h"
#include "platform/platform.h"

std::vector<std::string> launchCommand() {
  std::vector<std::string> command;
  for (const char* const* argument = configuredLaunchCommand; *argument != nullptr; ++argument) {
    command.emplace_back(*argument);
  }
  if (command.empty())
    return platform::defaultLaunchCommand(platform::currentSystem(), appBundleId);
  return command;
}

void launchApp() {
  std::vector<std::string> command = launchCommand();
  std::vector<const char*> arguments;
  for (const std::string& argument : command) arguments.push_back(argument.c_str());
  // A failed start is not reported: the remaining attempts and, failing those, the
  // unavailable reply tell the host all it needs.
  platform::startDetachedProgram(arguments);
  logLine("Velmor was not running; asked launchd to start it");
}
