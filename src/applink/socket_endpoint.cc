#include "applink/socket_endpoint.h"

#include <algorithm>
#include <thread>

#include "applink/launcher.h"
#include "common/text/duration_text.h"
#include "common/log/log_line.h"

namespace velmor {

namespace {

using Clock = std::chrono::steady_clock;
using Micros = std::chrono::microseconds;

}  // namespace

std::string otherUserLine(platform::System system) {
  return system == platform::System::windows ? "Refusing bridge pipe served by another user"
                                             : "Refusing bridge socket served by another user";
}

BridgeSite findBridgeSite() {
  if (platform::currentSystem() != platform::System::linuxOs) return BridgeSite::host;
  Result<platform::FileKind> info = platform::fileKindAt(std::string(flatpakInfoPath));
  return info && *info != platform::FileKind::none ? BridgeSite::flatpakSandbox : BridgeSite::host;
}

std::string unreachableLine(const ConnectSettings& settings, BridgeSite site) {
  if (site == BridgeSite::flatpakSandbox) {
    return "Could not reach Velmor, which cannot be started from inside a Flatpak sandbox: it "
           "must be running";
  }
  return "Could not reach Velmor after " + durationText(settings.pause * settings.attempts);
}

std::unique_ptr<ByteStream> connectToApp(const ConnectSettings& settings, BridgeSite site) {
  bool otherUserReported = false;
  // A launch from inside a sandbox would start nothing of the host's, and waiting for an app that
  // nothing starts would only keep the extension waiting.
  const int64_t attempts = site == BridgeSite::flatpakSandbox
                               ? std::min<int64_t>(settings.attempts, 1)
                               : settings.attempts;
  for (int64_t index = 0; index < attempts; ++index) {
    Result<std::string> address = findBridgeEndpoint();
    // The causes are logged, since the caller's own line speaks of seconds that never passed.
    if (!address) {
      logLine(address.words());
      return nullptr;
    }
    auto started = Clock::now();
    Result<std::unique_ptr<ByteStream>> attempt = platform::reachEndpoint(*address, settings.pause);
    if (attempt) return std::move(attempt).value();
    if (attempt.is(Condition::otherUser)) {
      if (!otherUserReported) logLine(otherUserLine(platform::currentSystem()));
      otherUserReported = true;
    } else if (!attempt.is(Condition::absent)) {
      logLine(attempt.words());
      return nullptr;
    }
    if (site == BridgeSite::flatpakSandbox) break;
    auto waited = std::chrono::duration_cast<Micros>(Clock::now() - started);
    if (index == 0) launchApp(settings.launchCommand);
    // Time spent waiting for a busy app to take the connection is part of the pause, so that
    // start-up lasts about `attempts` pauses whatever the app does.
    std::this_thread::sleep_for(settings.pause - std::min(settings.pause, waited));
  }
  return nullptr;
}

}  // namespace velmor
