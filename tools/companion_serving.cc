#include "companion_serving.h"

#include <cerrno>
#include <cstring>

#include "app/raw_bytes.h"
#include "common/frame_codec.h"

namespace velmor {

Result<> FrameServer::open(const CompanionOptions& options) {
  options_ = &options;
  if (options.recordPath.empty()) return {};
  recordFile_ = std::fopen(options.recordPath.c_str(), "ab");
  if (recordFile_ == nullptr)
    return Problem::becauseErrno("cannot open " + options.recordPath, errno);
  return {};
}

void FrameServer::record(const void* message, size_t length) {
  if (recordFile_ == nullptr) return;
  ByteBuffer frame;
  if (appendFrame(frame, {static_cast<const uint8_t*>(message), length})) {
    recordBytes(frame.data(), frame.size());
  }
}

void FrameServer::recordBytes(const void* bytes, size_t count) {
  if (recordFile_ == nullptr) return;
  // One frame at a time, written through at once, so that frames of concurrent connections never
  // interleave and a test reading the file sees every frame that has arrived.
  std::lock_guard<std::mutex> lock(recordMutex_);
  if (std::fwrite(bytes, 1, count, recordFile_) != count || std::fflush(recordFile_) != 0) {
    std::fprintf(stderr, "velmor-companion: cannot write to %s: %s\n", options_->recordPath.c_str(),
                 std::strerror(errno));
  }
}

void FrameServer::refuse(velmor_connection* connection, const velmor_error& error) {
  // Recorded as far as it came, so that a test sees that a refused frame arrived at all.
  std::span<const uint8_t> refused = velmor::unreadBytes(connection);
  recordBytes(refused.data(), refused.size());
  std::fprintf(stderr, "velmor-companion: %s; closing the connection\n", error.text);
}

// Plain echo, the case the benchmark measures: the messages that have arrived are taken in
// without waiting, and go back together in one write, so that a stream of small messages costs a
// few calls in all rather than one or more per message, and the echo app is never what limits a
// run. What goes back is byte for byte what one write per message would send.
void FrameServer::echoInBatches(velmor_connection* connection) {
  constexpr size_t batchBytes = 256 * 1024;
  ByteBuffer batch;
  for (;;) {
    const void* message = nullptr;
    size_t length = 0;
    velmor_error error;
    velmor_status status =
        velmor_read(connection, batch.empty() ? -1 : 0, &message, &length, &error);
    if (status == VELMOR_OK) {
      bool framed = appendFrame(batch, {static_cast<const uint8_t*>(message), length});
      if (framed && batch.size() < batchBytes) continue;
    }
    if (!batch.empty()) {
      if (!velmor::writeRawBytes(connection, batch.view())) return;
      batch.resizeForOverwrite(0);
    }
    if (status == VELMOR_BAD_LENGTH) refuse(connection, error);
    if (status != VELMOR_OK && status != VELMOR_TIMED_OUT) return;
  }
}

void FrameServer::serve(velmor_connection* connection) {
  const CompanionOptions& options = *options_;
  // The sends may be anything, a cut frame or a refused length included: they go out as they
  // are, past the library's checks, to show what the bridge does with them.
  bool sent = options.initialBytes.empty() ||
              velmor::writeRawBytes(connection, options.initialBytes.view());
  if (sent && !options.closeMidFrame && options.echo && recordFile_ == nullptr &&
      !options.stopAfter) {
    echoInBatches(connection);
    velmor_close(connection);
    return;
  }
  int64_t arrived = 0;
  while (sent && !options.closeMidFrame && (!options.stopAfter || arrived < *options.stopAfter)) {
    const void* message = nullptr;
    size_t length = 0;
    velmor_error error;
    velmor_status status = velmor_read(connection, -1, &message, &length, &error);
    if (status == VELMOR_BAD_LENGTH) refuse(connection, error);
    if (status != VELMOR_OK) break;
    ++arrived;
    record(message, length);
    if (options.echo && velmor_write(connection, message, length, nullptr) != VELMOR_OK) break;
  }
  velmor_close(connection);
}

}  // namespace velmor
