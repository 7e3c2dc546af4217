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

namespace velmor {

class MessageReader {
 public:
  // Reads the next whole message from `channel`, waiting at most `timeoutMs` (< 0: for ever) for
  // all of it. On VELMOR_OK, `message` and `length` give it, in this reader's buffer, until the
  // next call. A time-out keeps what arrived for the next call; a refused length or the end of
  // the stream is given again by every later call.
  Outcome next(Channel& channel, int timeoutMs, const uint8_t*& message, size_t& length);

  // Makes every later call fail with VELMOR_SYSTEM_ERROR, as after a failed read: for a call that
  // failed part-way in some other way (memory ran out), after which the stream may be anywhere
  // inside a frame. A reader that has ended already keeps its end.
  void stop() noexcept;

  // What has arrived and was not handed out: after VELMOR_BAD_LENGTH, the refused prefix and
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
  Outcome finished_;      // what ended the stream: VELMOR_ENDED or VELMOR_BAD_LENGTH, else ok
};

}  // namespace velmor
