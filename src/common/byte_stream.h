#pragma once

#include <cstddef>
#include <cstdint>
#include <system_error>

#include "common/result.h"

namespace velmor {

// One end of a byte channel: a descriptor on Linux and macOS, a handle on Windows, or whatever a
// test puts in their place. The frame codec reads and writes through it and nothing else, so a
// test can script short reads and failures without touching the process's own descriptors.
//
// Both calls block until they can move at least one byte, and give how many moved (at least 1),
// or the problem that stopped them: Condition::ended when a read met the end of the input, or a
// write moved nothing and the system gave no reason; otherwise the system's own code (errno's
// value on Linux and macOS, the Windows error on Windows), as it was at the call. Its words are
// empty, so that a stop costs no allocation on the relay's path: the code says it, and a caller
// that reports it says what failed. An interrupted call is retried inside; the caller never sees
// an interruption.
class ByteStream {
 public:
  virtual ~ByteStream() = default;

  // Reads at most `count` (above 0) bytes into `into`.
  virtual Result<size_t> readSome(uint8_t* into, size_t count) = 0;

  // Writes at most `count` (above 0) bytes from `from`.
  virtual Result<size_t> writeSome(const uint8_t* from, size_t count) = 0;
};

// What a stream's call gives at the end: Condition::ended, no words.
inline Problem streamEnded() {
  return Problem::of(Condition::ended, {});
}

// What a stream's call gives when the system failed it for `code`: no words.
inline Problem streamFailed(std::error_code code) {
  return {{}, code};
}

}  // namespace velmor
