#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include "app/socket_calls.h"

namespace velmor {

// macOS has neither SOCK_CLOEXEC nor accept4: the flag is set just after. A program started
// by another thread in between could inherit the descriptor; macOS offers nothing closer.
int makeLocalSocket() {
  int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  if (fd >= 0 && fcntl(fd, F_SETFD, FD_CLOEXEC) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

int acceptConnection(int listening) {
  int fd = accept(listening, nullptr, nullptr);
  if (fd < 0) return -1;
  // An accepted socket inherits O_NONBLOCK from the listening one here, unlike on Linux; and
  // MSG_NOSIGNAL does not exist, so the socket itself is told not to raise SIGPIPE.
  const int on = 1;
  int flags = fcntl(fd, F_GETFL);
  if (fcntl(fd, F_SETFD, FD_CLOEXEC) != 0 || flags < 0 ||
      fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0 ||
      setsockopt(fd, SOL_SOCKET, SO_NOSIGPIPE, &on, sizeof(on)) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

int sendFlags() {
  return 0;
}

long long peerProcessId(int fd) {
  pid_t pid = 0;
  socklen_t length = sizeof(pid);
  if (getsockopt(fd, SOL_LOCAL, LOCAL_PEERPID, &pid, &length) != 0) return -1;
  return pid;
}

int bindSocket(int fd, const sockaddr_un& address) {
  return bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address));
}

// macOS makes the socket file with the umask's mode, and takes no mode from the socket itself
// (fchmod on a socket fails): it is set on the file, and on a link in its place, not on what the
// link names.
int setSocketFileMode(int folder, const char* name) {
  return fchmodat(folder, name, 0700, AT_SYMLINK_NOFOLLOW);
}

}  // namespace velmor
