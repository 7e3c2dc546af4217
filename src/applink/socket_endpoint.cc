#include "applink/socket_endpoint.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>

#include "applink/launcher.h"
#include "common/constants.h"
#include "common/log_line.h"
#include "platform/platform.h"

static_assert(sizeof(sockaddr_un{}.sun_path) > maxSocketPathBytes,
              "the socket address must hold the longest path and its 0 byte");

namespace {

enum class Attempt { connected, failed, pathTooLong };

Attempt tryConnect(int fd) {
  std::string path = bridgeSocketPath();
  if (path.size() > maxSocketPathBytes) return Attempt::pathTooLong;
  sockaddr_un address;
  std::memset(&address, 0, sizeof(address));
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, path.data(), path.size());
  if (connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
    return Attempt::failed;
  }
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
  return platform::appendPathComponent(platform::applicationDataFolder(),
                                       bridgeSocketRelativePath);
}

std::optional<int> connectToApp(int64_t attempts, uint32_t delayMicros) {
  for (int64_t index = 0; index < attempts; ++index) {
    int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    if (fd < 0) return std::nullopt;
    Attempt attempt = tryConnect(fd);
    if (attempt == Attempt::connected) return fd;
    close(fd);
    if (attempt == Attempt::pathTooLong) return std::nullopt;
    if (index == 0) launchApp();
    usleep(delayMicros);
  }
  return std::nullopt;
}
