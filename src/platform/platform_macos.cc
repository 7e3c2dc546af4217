#include <sys/types.h>
#include <unistd.h>

#include "platform/local_socket.h"
#include "platform/platform.h"

namespace velmor::platform {

System currentSystem() { return System::macOs; }

bool peerIsCurrentUser(int fd) {
  uid_t user = 0;
  gid_t group = 0;
  if (getpeereid(fd, &user, &group) != 0) return false;
  return user == geteuid();
}

// A pipe here grows by itself up to 64 KiB and cannot be asked for more.
void widenStandardPipes(int) {}

}  // namespace velmor::platform
