#pragma once

// The few socket calls that Linux and macOS spell differently, for app_channel_posix.cc:
// app_channel_linux.cc and app_channel_macos.cc. Each sets errno when it fails.

#include <sys/un.h>

namespace velmor {

// A local stream socket, closed on exec; -1 when none could be made.
int makeLocalSocket();

// The next connection on the listening socket `listening`, closed on exec and blocking, and
// never raising SIGPIPE; -1 when none was taken.
int acceptConnection(int listening);

// The flags for send on an accepted socket: no SIGPIPE when the bridge has gone.
int sendFlags();

// The process id of the peer of the connected socket `fd`; -1 when the system does not say.
long long peerProcessId(int fd);

// Binds the local stream socket `fd` to `address`, making the socket file.
int bindSocket(int fd, const sockaddr_un& address);

// Makes the socket file `name` in the folder open as `folder`, just bound, srwx------ (0700)
// whatever the process's umask, never following a link put in its place.
int setSocketFileMode(int folder, const char* name);

}  // namespace velmor
