#include "common/local_socket_address.h"

#include <sys/socket.h>

#include <cstring>

#include "common/constants.h"

static_assert(sizeof(sockaddr_un{}.sun_path) > maxSocketPathBytes,
              "the socket address must hold the longest path and its 0 byte");

std::optional<sockaddr_un> localSocketAddress(std::string_view path) {
  if (path.empty() || path.size() > maxSocketPathBytes ||
      path.find('\0') != std::string_view::npos) {
    return std::nullopt;
  }
  sockaddr_un address;
  std::memset(&address, 0, sizeof(address));
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, path.data(), path.size());
  return address;
}
