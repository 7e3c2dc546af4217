/*
 * Connects to an app's Unix stream socket and moves raw bytes over it. connectTo passes the
 * connected descriptor to the client object, which closes it when destroyed; a failure on the way
 * gives null. Both transfers loop, since a stream may move fewer bytes than asked.
 */
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "raw_client.h"

namespace {

class SocketClient final : public RawClient {
 public:
  explicit SocketClient(int fd) : fd_(fd) {}
  ~SocketClient() override { close(fd_); }

  bool write(std::string_view bytes) override {
    while (!bytes.empty()) {
      // Without MSG_NOSIGNAL, writing to an app that has gone would raise SIGPIPE and end the test
      // program instead of returning false.
      ssize_t wrote = send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (wrote < 0 && errno == EINTR) continue;
      if (wrote <= 0) return false;
      bytes.remove_prefix(static_cast<size_t>(wrote));
    }
    return true;
  }

  std::string read(size_t count) override {
    std::string bytes(count, '\0');
    size_t got = 0;
    while (got < count) {
      ssize_t read = recv(fd_, bytes.data() + got, count - got, 0);
      if (read < 0 && errno == EINTR) continue;
      if (read <= 0) break;
      got += static_cast<size_t>(read);
    }
    // Cut to what came, so a stream that ended early shows as a short result.
    bytes.resize(got);
    return bytes;
  }

 private:
  int fd_;
};

}  // namespace

std::unique_ptr<RawClient> RawClient::connectTo(const std::string& endpoint) {
  sockaddr_un address{};
  // The path has to leave room for the terminating zero, which the zeroed address supplies.
  if (endpoint.size() >= sizeof(address.sun_path)) return nullptr;
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, endpoint.data(), endpoint.size());
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return nullptr;
  if (connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
    close(fd);
    return nullptr;
  }
  return std::make_unique<SocketClient>(fd);
}

bool firstInstanceIsIgnored() {
  return false;
}
