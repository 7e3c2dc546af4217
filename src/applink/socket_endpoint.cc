#include "applink/socket_endpoint.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <string>

#include "applink/launcher.h"
#include "common/constants.h"
#include "common/log_line.h"
#include "platform/platform.h"

static_assert(sizeof(sockaddr_un{}.sun_path) > maxSocketPathBytes,
              "the socket address must hold the longest path and its 0 byte");

namespace {

using Clock = std::chrono::steady_clock;
using Micros = std::chrono::microseconds;

// How one attempt ended: `givenUp` when no attempt can ever succeed, so none is made again.
enum class Attempt { connected, failed, givenUp };

Attempt tryConnect(int fd, Micros limit) {
  std::string path = bridgeSocketPath();
  // Both causes are logged, since the caller's own line speaks of 3 seconds that never passed.
  if (path.empty()) {
    logLine(
        "Cannot find the user's home folder: HOME is unset or empty and the password "
        "database has no entry for uid " +
        std::to_string(getuid()));
    return Attempt::givenUp;
  }
  if (path.size() > maxSocketPathBytes) {
    logLine("Socket path is " + std::to_string(path.size()) + " bytes, more than the " +
            std::to_string(maxSocketPathBytes) + " the system allows: " + path);
    return Attempt::givenUp;
  }
  sockaddr_un address;
  std::memset(&address, 0, sizeof(address));
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, path.data(), path.size());
  if (!platform::connectWithin(fd, address, limit)) return Attempt::failed;
  // Anyone who can write to the folder could serve this path; only a process of the bridge's
  // own user is trusted with the host's frames.
  if (!platform::peerIsCurrentUser(fd)) {
    static bool reported = false;
    if (!reported) logLine("Refusing bridge socket served by another user");
    reported = true;
    return Attempt::failed;
  }
  return Attempt::connected;
}

}  // namespace

std::string bridgeSocketPath() {
  std::string folder = platform::applicationDataFolder();
  if (folder.empty()) return {};
  return platform::appendPathComponent(folder, bridgeSocketRelativePath);
}

std::optional<int> connectToApp(int64_t attempts, uint32_t delayMicros) {
  const Micros delay(delayMicros);
  for (int64_t index = 0; index < attempts; ++index) {
    int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    if (fd < 0) return std::nullopt;
    auto started = Clock::now();
    Attempt attempt = tryConnect(fd, delay);
    if (attempt == Attempt::connected) return fd;
    auto waited = std::chrono::duration_cast<Micros>(Clock::now() - started);
    close(fd);
    if (attempt == Attempt::givenUp) return std::nullopt;
    if (index == 0) launchApp();
    // Time spent waiting for a busy app to take the connection is part of the pause, so that
    // start-up lasts about `attempts` pauses whatever the app does.
    usleep(static_cast<useconds_t>((delay - std::min(delay, waited)).count()));
  }
  return std::nullopt;
}
