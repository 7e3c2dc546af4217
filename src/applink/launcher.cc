#include "applink/launcher.h"

#include "common/log/log_line.h"
#include "platform/platform.h"

namespace velmor {

std::string launchLine(std::span<const std::string> command) {
  return "Velmor was not running; asked " +
         platform::launcherName(platform::currentSystem(), command) + " to start it";
}

void launchApp(std::span<const std::string> command) {
  Result<> started = platform::startDetachedProgram(command);
  logLine(launchLine(command));
  // The remaining attempts and, failing those, the unavailable reply tell the host all it needs;
  // the person reading the browser's log needs to know why the app never came.
  if (!started) {
    logLine("Could not start " + (command.empty() ? std::string("the app") : command.front()) +
            ": " + started.words());
  }
}

}  // namespace velmor
