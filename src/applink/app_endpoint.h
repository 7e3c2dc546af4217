#pragma once

// Where the app listens and the bridge looks: one function for both, so that they cannot
// disagree. The bridge's connecting side is in socket_endpoint.h; the app's side (velmor-app)
// serves what findBridgeEndpoint() names.

#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "platform/platform.h"

namespace velmor {

// Where the app listens, under the user's application data folder.
inline constexpr std::string_view bridgeSocketRelativePath = "Velmor/bridge.sock";

// Where the app listens on Windows: this, then the user's SID. A pipe name is seen by every user
// of the machine, and the SID keeps one user's app from serving another's browser.
inline constexpr std::string_view bridgePipePrefix = "\\\\.\\pipe\\Velmor.bridge.";

// The path of the app's socket: "Velmor/bridge.sock" under `applicationDataFolder`. Empty when
// the folder is.
std::string bridgeSocketPath(std::string_view applicationDataFolder);

// The same for this process, worked out anew on every call.
std::string bridgeSocketPath();

// Where the app listens on `system`: on Linux and macOS the socket path under
// `applicationDataFolder`; on Windows the pipe "\\.\pipe\Velmor.bridge.<userSid>". Empty when
// what it is made from is.
std::string bridgeEndpoint(platform::System system, std::string_view applicationDataFolder,
                           std::string_view userSid);

// Where the bridge of this process looks for the app, and where the app serves when it names no
// endpoint of its own: bridgeEndpoint for this process's system, worked out anew on every call
// from its environment (HOME, XDG_DATA_HOME; the user's SID on Windows). The problem, when what
// it is made from is missing, says what, as a line for the log.
Result<std::string> findBridgeEndpoint();

// --- Flatpak sandboxes, on Linux ----------------------------------------------------------------
// A browser installed as a Flatpak with the app id <id> sees of the home only
// "<home>/.var/app/<id>", mounted at the same path, and Flatpak sets XDG_DATA_HOME to its "data"
// folder: a bridge started inside looks for the app at sandboxEndpoint(home, id) with no help.
// velmor-register sets such a sandbox up by putting a copy of the bridge at
// sandboxBridgePath(home, id); a sandbox is set up exactly when that is a regular file, and
// velmor-app then serves its endpoint beside the host's. `home` is the user's home folder
// (platform::homeFolder()); the host's XDG_DATA_HOME plays no part.

// Whether `system` has Flatpak sandboxes at all: only Linux does.
bool hasFlatpakSandboxes(platform::System system);

// Where a home keeps the folders of its Flatpak apps.
inline constexpr std::string_view flatpakAppsRelativePath = ".var/app";

// The bridge copy, under a sandbox's data folder.
inline constexpr std::string_view sandboxBridgeRelativePath = "Velmor/velmor-bridge";

// "<home>/.var/app/<appId>": what the sandbox sees of the home.
std::string sandboxFolder(std::string_view home, std::string_view appId);

// "<home>/.var/app/<appId>/data": XDG_DATA_HOME inside the sandbox.
std::string sandboxDataFolder(std::string_view home, std::string_view appId);

// "<home>/.var/app/<appId>/data/Velmor/velmor-bridge": the bridge copy, whose presence as a
// regular file marks the sandbox set up.
std::string sandboxBridgePath(std::string_view home, std::string_view appId);

// "<home>/.var/app/<appId>/data/Velmor/bridge.sock": where the bridge inside looks for the app.
std::string sandboxEndpoint(std::string_view home, std::string_view appId);

// Whether `name`, found in "<home>/.var/app", may be taken for an app id and used as a path
// component: 1 to 255 bytes of letters, digits, '.', '_' and '-', not starting with '.'.
bool isFlatpakAppId(std::string_view name);

// A sandbox that velmor-register has set up, and the endpoint the app serves for it.
struct SandboxEndpoint {
  std::string appId;
  std::string endpoint;  // sandboxEndpoint(home, appId)

  bool operator==(const SandboxEndpoint&) const = default;
};

// The sandboxes set up for `home` on `system`, in the order of their app ids: on Linux, the
// entries of "<home>/.var/app" that isFlatpakAppId accepts and whose bridge copy is a regular
// file, not a link (platform::folderEntries and platform::fileKindAt look); none on the other
// systems, where nothing is looked at, and none when "<home>/.var/app" does not exist. The problem
// when it cannot be read.
Result<std::vector<SandboxEndpoint>> setUpSandboxes(platform::System system, std::string_view home);

}  // namespace velmor
