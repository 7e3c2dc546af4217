#pragma once

#include <cstddef>
#include <cstdint>
#include <system_error>

namespace velmor {

// What a call on a stream came to, as a value: bytes moved, the end, or a failure with the
// system's own reason. Nothing is left in errno or GetLastError for the caller to read later.
// Small and built without a call, since every read and write of the relay makes one.
class StreamResult {
 public:
  enum class State : uint8_t {
    moved,   // bytes() moved (one call on a stream moves at least 1)
    ended,   // a read met the end of the input; a write moved nothing and the system gave no
             // reason
    failed,  // error() says why: errno's value on Linux and macOS, the Windows error on Windows
  };

  static StreamResult moved(size_t count) { return StreamResult(State::moved, count); }
  static StreamResult end() { return StreamResult(State::ended, 0); }
  static StreamResult failure(std::error_code why) {
    StreamResult result(State::failed, 0);
    result.code_ = why.value();
    result.category_ = &why.category();
    return result;
  }

  // The same end or failure, counting `before` bytes that moved ahead of it: what a call that
  // continues over several (readInto, writeAll) reports when one of them stops it.
  StreamResult after(size_t before) const {
    StreamResult result = *this;
    result.bytes_ = before;
    return result;
  }

  State state() const { return state_; }
  // Moved: how many; at the end or on a failure of a call that continues over several, how many
  // moved before it; else 0.
  size_t bytes() const { return bytes_; }
  // Empty unless the call failed.
  std::error_code error() const {
    return category_ ? std::error_code(code_, *category_) : std::error_code();
  }

  // True when the bytes moved, false at the end or on a failure.
  explicit operator bool() const { return state_ == State::moved; }
  bool ended() const { return state_ == State::ended; }
  bool failed() const { return state_ == State::failed; }

 private:
  StreamResult(State state, size_t bytes) : bytes_(bytes), state_(state) {}

  size_t bytes_;
  const std::error_category* category_ = nullptr;
  int code_ = 0;
  State state_;
};

// One end of a byte channel: a descriptor on Linux and macOS, a handle on Windows, or whatever a
// test puts in their place. The frame codec reads and writes through it and nothing else, so a
// test can script short reads and failures without touching the process's own descriptors.
//
// Both calls block until they can move at least one byte. An interrupted call is retried inside;
// the caller never sees an interruption.
class ByteStream {
 public:
  virtual ~ByteStream() = default;

  // Reads at most `count` (above 0) bytes into `into`.
  virtual StreamResult readSome(uint8_t* into, size_t count) = 0;

  // Writes at most `count` (above 0) bytes from `from`.
  virtual StreamResult writeSome(const uint8_t* from, size_t count) = 0;
};

}  // namespace velmor
