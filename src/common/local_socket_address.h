#pragma once

// The address of a local (AF_UNIX) stream socket, filled from its path.

#include <sys/un.h>

#include <optional>
#include <string_view>

// The address of the socket at `path`, or none when `path` is empty, holds a 0 byte, or is
// longer than maxSocketPathBytes: such a path would be cut short or refused by the system.
std::optional<sockaddr_un> localSocketAddress(std::string_view path);
