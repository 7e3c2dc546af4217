#pragma once

// Whole messages out of a connection's byte stream: 4-byte little-endian lengths of 1 to
// VELMOR_MAX_MESSAGE, each followed by its message (common/frame_codec.h). Bytes are read in
// large pieces into one buffer and messages handed out from it in place, so that a stream of
// small messages costs few calls into the system.

#include <cstddef>
#include <cstdint>
#include <span>

#include "app/app_channel.h"
#include "common/byte_buffer.h"
#include "common/result.h"

namespace velmor {

class MessageReader {
 public:
  // Reads the next whole message from `channel`, waiting at most `timeoutMs` (< 0: for ever) for
  // all of it, and gives it, in this reader's buffer, until the next call. A time-out
  // (Condition::timedOut) keeps what arrived for the next call; a refused length
  // (Condition::malformed), the end of the stream (Condition::ended) or a failed read is given
  // again by every later call.
  Result<std::span<const uint8_t>> next(Channel& channel, int timeoutMs);

  // Makes every later call fail as after a failed read (VELMOR_SYSTEM_ERROR): for a call that
  // failed part-way in some other way (memory ran out), after which the stream may be anywhere
  // inside a frame. A reader that has ended already keeps its end.
  void stop() noexcept;

  // What has arrived and was not handed out: after a refused length, the refused prefix and
  // what came with it.
  std::span<const uint8_t> unread() const {
    return {buffer_.data() + start_ + handedOut_, filled_ - start_ - handedOut_};
  }

 private:
  void compact(size_t room);

  ByteBuffer buffer_;
  size_t start_ = 0;      // the first byte not yet handed out
  size_t filled_ = 0;     // the end of what has arrived
  size_t handedOut_ = 0;  // bytes of the last message handed out, dropped at the next call
  Result<> finished_;     // what ended the stream, given again by every later call; else ok
};

}  // namespace velmor
