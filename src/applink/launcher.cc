#include "applink/launcher.h"

#include "common/log_line.h"
#include "launch_command.h"
#include "platform/platform.h"

std::span<const char* const> launchCommand() { return configuredLaunchCommand; }

void launchApp() {
  // A failed start is not reported: the remaining attempts and, failing those, the
  // unavailable reply tell the host all it needs.
  platform::startDetachedProgram(launchCommand());
  logLine("Velmor was not running; asked launchd to start it");
}
