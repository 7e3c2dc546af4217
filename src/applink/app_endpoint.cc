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

Result<std::string> findBridgeEndpoint() {
  platform::System system = platform::currentSystem();
  std::string endpoint = system == platform::System::windows
                             ? bridgeEndpoint(system, {}, platform::currentUserSid())
                             : bridgeEndpoint(system, platform::applicationDataFolder(), {});
  if (endpoint.empty()) return Problem::of(Condition::absent, platform::missingEndpointProblem());
  return endpoint;
}

}  // namespace velmor
