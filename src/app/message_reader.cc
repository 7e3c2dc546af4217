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

// The problem of a buffer of `bytes` that could not be had. Its line is made while memory is
// short: should that fail too, the shorter one needs no memory of its own (it fits inside the
// string).
Problem outOfMemory(size_t bytes) {
  const std::error_code code = std::make_error_code(std::errc::not_enough_memory);
  try {
    return {"out of memory for a buffer of " + std::to_string(bytes) +
                " bytes for the bridge's messages; the connection can no longer be read",
            code};
  } catch (const std::bad_alloc&) {
    return {"out of memory", code};
  }
}

}  // namespace

void MessageReader::stop() noexcept {
  if (!finished_) return;
  try {
    finished_ = Problem{"the connection can no longer be read after an earlier failure"};
  } catch (const std::bad_alloc&) {
    finished_ = Problem{};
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

Result<std::span<const uint8_t>> MessageReader::next(Channel& channel, int timeoutMs) {
  if (!finished_) return finished_.problem();
  start_ += handedOut_;
  handedOut_ = 0;
  Deadline deadline(timeoutMs);
  for (;;) {
    size_t pending = filled_ - start_;
    size_t wanted = lengthPrefixBytes;  // bytes of the next frame, as far as is known
    if (pending >= static_cast<size_t>(lengthPrefixBytes)) {
      uint32_t announced = decodeLengthPrefix(buffer_.data() + start_);
      if (!isAcceptedLength(announced)) {
        finished_ = Problem::of(Condition::malformed,
                                "refused frame length " + std::to_string(announced) +
                                    " (a message is 1 to " + std::to_string(maxFrameBytes) +
                                    " bytes); the connection can no longer be read");
        return finished_.problem();
      }
      wanted = lengthPrefixBytes + announced;
      if (pending >= wanted) {
        handedOut_ = wanted;
        return std::span<const uint8_t>(buffer_.data() + start_ + lengthPrefixBytes, announced);
      }
    }
    size_t room = std::max(wanted - pending, readPieceBytes);
    try {
      compact(room);
    } catch (const std::bad_alloc&) {
      finished_ = outOfMemory(pending + room);
      return finished_.problem();
    }
    Result<size_t> read = channel.readSome(buffer_.data() + filled_, buffer_.size() - filled_,
                                           deadline.remainingMs());
    if (read) {
      filled_ += *read;
      continue;
    }
    Problem stop = std::move(read).problem();
    if (stop.is(Condition::ended) && pending > 0) {
      stop.words = "the bridge ended the connection inside a frame, " + std::to_string(pending) +
                   " of its bytes received";
    }
    if (stop.is(Condition::timedOut)) {
      stop.words = "no whole message from the bridge within " + std::to_string(timeoutMs) + " ms" +
                   (pending > 0 ? " (part of one kept)" : "");
      return stop;
    }
    finished_ = stop;
    return stop;
  }
}

}  // namespace velmor
