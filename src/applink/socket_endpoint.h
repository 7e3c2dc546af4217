#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "applink/app_endpoint.h"
#include "common/byte_stream.h"
#include "platform/platform.h"

namespace velmor {

// Start-up tries the app this many times, pausing after every failure: 12 x 250 ms = 3 s.
inline constexpr int64_t connectAttempts = 12;
inline constexpr std::chrono::microseconds connectPause{250000};

// Where the bridge runs: on the host, or inside a Flatpak sandbox, which sees nothing of the host
// but its own folder, and from which the app cannot be started: the app is reached there only
// when it runs already.
enum class BridgeSite { host, flatpakSandbox };

// The file that Flatpak puts at the root of every sandbox it runs.
inline constexpr std::string_view flatpakInfoPath = "/.flatpak-info";

// Where this bridge runs: inside a Flatpak sandbox when flatpakInfoPath exists on Linux, else on
// the host.
BridgeSite findBridgeSite();

// How the bridge reaches the app: how often and how patiently it tries, and the command that
// starts the app when it is not there (an absolute program path, then its arguments).
struct ConnectSettings {
  int64_t attempts = connectAttempts;
  std::chrono::microseconds pause = connectPause;
  std::vector<std::string> launchCommand;
};

// The line logged when the endpoint's server runs as another user.
std::string otherUserLine(platform::System system);

// The line logged when no attempt reached the app: "Could not reach Velmor after 3 seconds",
// its time being that of the attempts and pauses of `settings`; from inside a sandbox, that the
// app cannot be started from there and must be running.
std::string unreachableLine(const ConnectSettings& settings, BridgeSite site);

// Connects to the app, trying `settings.attempts` times with a pause after every failed
// attempt, and starting the app (launchApp) once, after the first failure. An attempt waits at
// most one pause for the app to take the connection, and that wait counts toward the pause;
// a connection not taken by then, or one served by a process of another user, is a failed
// attempt. Gives the connection, which the caller owns, or none; every connection given up on
// is closed here. Gives none at once, without launching or pausing, when no attempt could ever
// succeed (no home folder or no SID, a path too long for a socket address, no socket to be had),
// with a line saying why. From inside a sandbox (`site`), where the app cannot be started, one
// attempt is all: no launch and no pause.
std::unique_ptr<ByteStream> connectToApp(const ConnectSettings& settings, BridgeSite site);

}  // namespace velmor
