#pragma once

// Where the app listens and the bridge looks: one function for both, so that they cannot
// disagree. The bridge's connecting side is in socket_endpoint.h; the app's side (velmor-app)
// serves what findBridgeEndpoint() names.

#include <string>
#include <string_view>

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

}  // namespace velmor
