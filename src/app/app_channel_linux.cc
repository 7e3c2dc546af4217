#include <sys/socket.h>

#include "app/socket_calls.h"

namespace velmor {

int makeLocalSocket() {
  return socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
}

int acceptConnection(int listening) {
  // Without SOCK_NONBLOCK the connection is blocking whatever the listening socket is.
  return accept4(listening, nullptr, nullptr, SOCK_CLOEXEC);
}

int sendFlags() {
  return MSG_NOSIGNAL;
}

long long peerProcessId(int fd) {
  ucred credentials{};
  socklen_t length = sizeof(credentials);
  if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0) return -1;
  return length == sizeof(credentials) ? credentials.pid : -1;
}

}  // namespace velmor
