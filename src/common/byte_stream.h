#pragma once

#include <cstddef>
#include <cstdint>

// One end of a byte channel: a descriptor on Linux and macOS, a handle on Windows, or whatever a
// test puts in their place. The frame codec reads and writes through it and nothing else, so a
// test can script short reads and failures without touching the process's own descriptors.
//
// Both calls block until they can move at least one byte. An interrupted call is retried inside;
// the caller never sees an interruption.
class ByteStream {
 public:
  virtual ~ByteStream() = default;

  // Reads at most `count` (above 0) bytes into `into`: how many were read, 0 at the end of the
  // input, or -1 when the read failed.
  virtual int64_t readSome(uint8_t* into, size_t count) = 0;

  // Writes at most `count` (above 0) bytes from `from`: how many were written (at least 1), or
  // -1 when the write failed.
  virtual int64_t writeSome(const uint8_t* from, size_t count) = 0;
};
