#pragma once

// What velmor-companion does with a connection, the same on every system: send what it was told
// to send, then echo or record the messages that arrive. Connections come from velmor-app, as an
// app's would.

#include <cstdint>
#include <cstdio>
#include <mutex>
#include <optional>
#include <string>

#include "common/byte_buffer.h"
#include "common/result.h"
#include "velmor/app.h"

namespace velmor {

struct CompanionOptions {
  std::string endpoint;  // the socket path or pipe name to serve; empty for the bridge's own
  bool echo = true;
  std::string recordPath;   // where every frame that arrives is appended; empty for nowhere
  ByteBuffer initialBytes;  // the --send-frame frames, then the --send file, then a cut frame
  std::optional<int64_t> stopAfter;
  bool closeMidFrame = false;
  std::optional<int64_t> connections;
};

// Serves connections with the options it was made with; one object for all the connections,
// each served on a thread of its own.
class FrameServer {
 public:
  // Opens the record file, if any: ok, or why it cannot be.
  Result<> open(const CompanionOptions& options);

  // Serves one connection until the bridge ends it, a write fails, or the options say to stop,
  // then closes it.
  void serve(velmor_connection* connection);

 private:
  // Appends one frame, prefix and message, to the record file, if any.
  void record(const void* message, size_t length);
  void recordBytes(const void* bytes, size_t count);
  // Records and reports a frame whose length velmor_read refused.
  void refuse(velmor_connection* connection, const velmor_error& error);
  void echoInBatches(velmor_connection* connection);

  const CompanionOptions* options_ = nullptr;
  std::FILE* recordFile_ = nullptr;
  std::mutex recordMutex_;
};

}  // namespace velmor
