#pragma once

// A client of an app's endpoint that speaks no frames of its own, as a bridge or a stranger
// would connect: for velmor-app's portable tests on every system. raw_client_posix.cc connects
// to a socket path, raw_client_windows.cc to a pipe name.

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

class RawClient {
 public:
  // Connected to `endpoint`, or none.
  static std::unique_ptr<RawClient> connectTo(const std::string& endpoint);
  virtual ~RawClient() = default;

  // Writes all of `bytes`; false when the app has gone.
  virtual bool write(std::string_view bytes) = 0;
  // Reads until `count` bytes have come or the stream ends.
  virtual std::string read(size_t count) = 0;
};

// True where the system is known to ignore FILE_FLAG_FIRST_PIPE_INSTANCE (Wine), so that a second
// app is not refused there.
bool firstInstanceIsIgnored();
