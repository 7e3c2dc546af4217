#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include "platform/local_socket.h"
#include "platform/platform.h"

namespace velmor::platform {

System currentSystem() { return System::linuxOs; }

bool peerIsCurrentUser(int fd) {
  ucred credentials{};
  socklen_t length = sizeof(credentials);
  if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0) return false;
  return length == sizeof(credentials) && credentials.uid == geteuid();
}

void widenStandardPipes(int bytes) {
  for (int fd : {STDIN_FILENO, STDOUT_FILENO}) {
    int current = fcntl(fd, F_GETPIPE_SZ);
    if (current >= 0 && current < bytes) fcntl(fd, F_SETPIPE_SZ, bytes);
  }
}

}  // namespace velmor::platform
