#include "app/message_reader.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <string>

#include "common/frame_codec.h"

namespace velmor {

namespace {

// What one read asks for at least: a burst of small messages comes in with one call.
constexpr size_t readPieceBytes = 64 * 1024;

// VELMOR_SYSTEM_ERROR for a buffer of `bytes` that could not be had. Its line is made while
// memory is short: should that fail too, the shorter one needs no memory of its own (it fits
// inside the string).
Outcome outOfMemory(size_t bytes) {
  try {
    return Outcome::failed(VELMOR_SYSTEM_ERROR,
                           "out of memory for a buffer of " + std::to_string(bytes) +
                               " bytes for the bridge's messages; the connection can no longer "
                               "be read");
  } catch (const std::bad_alloc&) {
    return Outcome::failed(VELMOR_SYSTEM_ERROR, "out of memory");
  }
}

}  // namespace

void MessageReader::stop() noexcept {
  if (!finished_) return;
  finished_.status = VELMOR_SYSTEM_ERROR;
  try {
    finished_.problem = "the connection can no longer be read after an earlier failure";
  } catch (const std::bad_alloc&) {
    finished_.problem.clear();
  }
}

void MessageReader::compact(size_t room) {
  // The unread bytes move to the front only when the buffer's end has no room left: most reads
  // hand out every byte they bring, and then nothing moves.
  if (buffer_.size() - filled_ >= room) return;
  size_t pending = filled_ - start_;
  if (start_ > 0) std::memmove(buffer_.data(), buffer_.data() + start_, pending);
  start_ = 0;
  filled_ = pending;
  if (buffer_.size() - filled_ < room) buffer_.resizeForOverwrite(filled_ + room);
}

Outcome MessageReader::next(Channel& channel, int timeoutMs, const uint8_t*& message,
                            size_t& length) {
  if (!finished_) return finished_;
  start_ += handedOut_;
  handedOut_ = 0;
  Deadline deadline(timeoutMs);
  for (;;) {
    size_t pending = filled_ - start_;
    size_t wanted = lengthPrefixBytes;  // bytes of the next frame, as far as is known
    if (pending >= static_cast<size_t>(lengthPrefixBytes)) {
      uint32_t announced = decodeLengthPrefix(buffer_.data() + start_);
      if (!isAcceptedLength(announced)) {
        finished_ = Outcome::failed(VELMOR_BAD_LENGTH,
                                    "refused frame length " + std::to_string(announced) +
                                        " (a message is 1 to " + std::to_string(maxFrameBytes) +
                                        " bytes); the connection can no longer be read");
        return finished_;
      }
      wanted = lengthPrefixBytes + announced;
      if (pending >= wanted) {
        message = buffer_.data() + start_ + lengthPrefixBytes;
        length = announced;
        handedOut_ = wanted;
        return Outcome::ok();
      }
    }
    size_t room = std::max(wanted - pending, readPieceBytes);
    try {
      compact(room);
    } catch (const std::bad_alloc&) {
      finished_ = outOfMemory(pending + room);
      return finished_;
    }
    size_t got = 0;
    Outcome read = channel.readSome(buffer_.data() + filled_, buffer_.size() - filled_,
                                    deadline.remainingMs(), got);
    if (read.status == VELMOR_ENDED && pending > 0) {
      read.problem = "the bridge ended the connection inside a frame, " + std::to_string(pending) +
                     " of its bytes received";
    }
    if (read.status == VELMOR_TIMED_OUT) {
      read.problem = "no whole message from the bridge within " + std::to_string(timeoutMs) +
                     " ms" + (pending > 0 ? " (part of one kept)" : "");
    }
    if (read.status == VELMOR_ENDED || read.status == VELMOR_SYSTEM_ERROR) finished_ = read;
    if (!read) return read;
    filled_ += got;
  }
}

}  // namespace velmor
