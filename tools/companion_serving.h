#pragma once

// What velmor-companion does with a connection, the same on every system: send what it was told
// to send, then echo or record the frames that arrive, of up to 64 MiB each.

#include <cstdint>
#include <cstdio>
#include <mutex>
#include <optional>
#include <string>

#include "common/byte_buffer.h"
#include "common/byte_stream.h"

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
  // Opens the record file, if any; false, with errno set, when it cannot.
  bool open(const CompanionOptions& options);

  // Serves one connection until the peer ends it, a write fails, or the options say to stop.
  // The caller closes the connection afterwards.
  void serve(ByteStream& peer);

 private:
  void record(const ByteBuffer& frame);

  const CompanionOptions* options_ = nullptr;
  std::FILE* recordFile_ = nullptr;
  std::mutex recordMutex_;
};
