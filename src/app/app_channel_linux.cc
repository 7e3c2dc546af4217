#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>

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

int bindSocket(int fd, const sockaddr_un& address) {
  // Linux gives the socket file the socket's own mode, less the umask: set before bind, it is
  // the file's from the moment the file exists, and nothing needs to be set on the file later.
  if (fchmod(fd, 0700) != 0) return -1;
  return bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address));
}

int setSocketFileMode(int folder, const char* name) {
  struct stat made {};
  if (fstatat(folder, name, &made, AT_SYMLINK_NOFOLLOW) != 0) return -1;
  // A umask that takes the user's own rights would keep the bridge out; only then is the file
  // itself changed, never through a link (glibc does this through /proc, where it is mounted).
  if ((made.st_mode & 07777) == 0700) return 0;
  return fchmodat(folder, name, 0700, AT_SYMLINK_NOFOLLOW);
}

}  // namespace velmor
