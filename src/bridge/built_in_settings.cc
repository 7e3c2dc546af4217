#include "bridge/bridge_settings.h"
#include "build_settings.h"
#include "platform/platform.h"

namespace velmor {

BridgeSettings builtInBridgeSettings() {
  BridgeSettings settings;
  settings.appId = configuredAppId;
  for (const char* const* argument = configuredLaunchCommand; *argument != nullptr; ++argument) {
    settings.connect.launchCommand.emplace_back(*argument);
  }
  if (settings.connect.launchCommand.empty()) {
    settings.connect.launchCommand =
        platform::defaultLaunchCommand(platform::currentSystem(), settings.appId);
  }
  settings.hostPipeBytes = defaultHostPipeBytes;
  return settings;
}

}  // namespace velmor
