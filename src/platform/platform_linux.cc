#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>

#include "platform/platform.h"

namespace platform {

std::string applicationDataFolder() {
  const char* dataHome = std::getenv("XDG_DATA_HOME");
  if (dataHome != nullptr && dataHome[0] == '/') return dataHome;
  std::string home = homeFolder();
  if (home.empty()) return {};
  return appendPathComponent(home, ".local/share");
}

bool peerIsCurrentUser(int fd) {
  ucred credentials{};
  socklen_t length = sizeof(credentials);
  if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0) return false;
  return length == sizeof(credentials) && credentials.uid == geteuid();
}

void widenPipe(int fd, int bytes) {
  int current = fcntl(fd, F_GETPIPE_SZ);
  if (current >= 0 && current < bytes) fcntl(fd, F_SETPIPE_SZ, bytes);
}

}  // namespace platform
