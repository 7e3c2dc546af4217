#include "applink/socket_endpoint.h"

#include <algorithm>
#include <thread>

#include "applink/launcher.h"
#include "common/duration_text.h"
#include "common/log_line.h"

namespace velmor {

namespace {

using Clock = std::chrono::steady_clock;
using Micros = std::chrono::microseconds;

}  // namespace

std::string otherUserLine(platform::System system) {
  return system == platform::System::windows ? "Refusing bridge pipe served by another user"
                                             : "Refusing bridge socket served by another user";
}

std::string unreachableLine(const ConnectSettings& settings) {
  return "Could not reach Velmor after " + durationText(settings.pause * settings.attempts);
}

std::unique_ptr<ByteStream> connectToApp(const ConnectSettings& settings) {
  bool otherUserReported = false;
  for (int64_t index = 0; index < settings.attempts; ++index) {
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
    auto waited = std::chrono::duration_cast<Micros>(Clock::now() - started);
    if (index == 0) launchApp(settings.launchCommand);
    // Time spent waiting for a busy app to take the connection is part of the pause, so that
    // start-up lasts about `attempts` pauses whatever the app does.
    std::this_thread::sleep_for(settings.pause - std::min(settings.pause, waited));
  }
  return nullptr;
}

}  // namespace velmor
