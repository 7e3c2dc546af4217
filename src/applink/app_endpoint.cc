#include "applink/app_endpoint.h"

namespace velmor {

std::string bridgeSocketPath(std::string_view applicationDataFolder) {
  if (applicationDataFolder.empty()) return {};
  return platform::appendPathComponent(applicationDataFolder, bridgeSocketRelativePath);
}

std::string bridgeSocketPath() {
  return bridgeSocketPath(platform::applicationDataFolder());
}

std::string bridgeEndpoint(platform::System system, std::string_view applicationDataFolder,
                           std::string_view userSid) {
  if (system != platform::System::windows) return bridgeSocketPath(applicationDataFolder);
  if (userSid.empty()) return {};
  return std::string(bridgePipePrefix) + std::string(userSid);
}

std::string bridgeEndpoint() {
  platform::System system = platform::currentSystem();
  if (system == platform::System::windows) {
    return bridgeEndpoint(system, {}, platform::currentUserSid());
  }
  return bridgeEndpoint(system, platform::applicationDataFolder(), {});
}

}  // namespace velmor
