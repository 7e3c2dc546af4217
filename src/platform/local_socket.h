#pragma once

// Local stream sockets on Linux and macOS, for the bridge and for the programs that look at or
// stand in for the app.

#include <sys/un.h>

#include <chrono>
#include <cstddef>
#include <optional>
#include <string_view>

#include "common/result.h"

namespace velmor::platform {

// The longest socket path that fits the address record with its terminating 0 byte.
inline constexpr size_t maxSocketPathBytes = sizeof(sockaddr_un{}.sun_path) - 1;

// The address of the socket at `path`, zero-filled around it; none when the path is empty, holds
// a 0 byte, or is longer than maxSocketPathBytes.
std::optional<sockaddr_un> localSocketAddress(std::string_view path);

// Connects the local stream socket `fd` to `address`, waiting at most `limit` for the listener
// to take the connection in. Ok when it connected; otherwise the problem, whose code is errno's
// value from the call that failed: a connection not taken in time fails with EAGAIN or
// ETIMEDOUT. Once connected, `fd` is left as it came: blocking, with no time-out. When the wait
// cannot be bounded, no connect is tried.
Result<> connectLocalSocket(int fd, const sockaddr_un& address, std::chrono::microseconds limit);

// True when the process serving the connected local socket `fd` runs as this process's own
// effective user; false when it does not or when the system cannot say.
bool peerIsCurrentUser(int fd);

}  // namespace velmor::platform
