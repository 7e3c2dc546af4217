#include "applink/app_endpoint.h"

#include <algorithm>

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

bool hasFlatpakSandboxes(platform::System system) {
  return system == platform::System::linuxOs;
}

std::string sandboxFolder(std::string_view home, std::string_view appId) {
  return platform::appendPathComponent(platform::appendPathComponent(home, flatpakAppsRelativePath),
                                       appId);
}

std::string sandboxDataFolder(std::string_view home, std::string_view appId) {
  return platform::appendPathComponent(sandboxFolder(home, appId), "data");
}

std::string sandboxBridgePath(std::string_view home, std::string_view appId) {
  return platform::appendPathComponent(sandboxDataFolder(home, appId), sandboxBridgeRelativePath);
}

std::string sandboxEndpoint(std::string_view home, std::string_view appId) {
  return bridgeSocketPath(sandboxDataFolder(home, appId));
}

bool isFlatpakAppId(std::string_view name) {
  if (name.empty() || name.size() > 255 || name.front() == '.') return false;
  return std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
           c == '_' || c == '-';
  });
}

Result<std::vector<SandboxEndpoint>> setUpSandboxes(platform::System system,
                                                    std::string_view home) {
  std::vector<SandboxEndpoint> found;
  if (!hasFlatpakSandboxes(system) || home.empty()) return found;
  Result<std::vector<std::string>> names =
      platform::folderEntries(platform::appendPathComponent(home, flatpakAppsRelativePath));
  if (names.is(Condition::absent)) return found;
  if (!names) return std::move(names).problem();
  std::sort(names->begin(), names->end());
  for (const std::string& name : *names) {
    if (!isFlatpakAppId(name)) continue;
    // One that cannot be looked at is not known to be set up: it is left out like any other.
    Result<platform::FileKind> marker = platform::fileKindAt(sandboxBridgePath(home, name));
    if (marker && *marker == platform::FileKind::regularFile) {
      found.push_back({name, sandboxEndpoint(home, name)});
    }
  }
  return found;
}

}  // namespace velmor
