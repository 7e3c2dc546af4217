#pragma once

// Frame format, the same on standard input, standard output and the bridge socket:
//
//   offset 0, 4 bytes: length, unsigned 32-bit little-endian (least significant byte first)
//   offset 4, length bytes: payload, passed on unchanged
//
// No magic number, checksum, padding or terminator: frames follow each other directly. A reader
// accepts lengths 1 to maxFrameBytes and refuses any other before reading its payload.

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <span>

#include "common/byte_buffer.h"

inline constexpr int64_t lengthPrefixBytes = 4;

// Reads exactly `count` bytes from `fd`, each read asking for at most readChunkBytes and never
// more than is still missing, so no byte of the next frame is consumed. None at end of input
// or on a failed read, and the bytes read so far are dropped. A count of 0 gives an empty
// buffer without reading.
std::optional<ByteBuffer> readExactly(int64_t count, int fd);

// The same reads into `destination`, which must hold `count` bytes. False where readExactly
// gives none.
bool readInto(uint8_t* destination, int64_t count, int fd);

// Writes the whole range, continuing short writes from the first byte not yet written. False
// as soon as a write returns 0 or less; the rest of the range is then never written.
bool writeAll(std::span<const uint8_t> range, int fd);

// Appends the payload's length prefix and the payload to `out`. False, appending nothing, when
// the payload is longer than a prefix can say.
[[nodiscard]] bool appendFrame(ByteBuffer& out, std::span<const uint8_t> payload);

// Writes the payload's length prefix and the payload from one buffer with writeAll.
bool writeFrame(const ByteBuffer& payload, int fd);

uint32_t decodeLengthPrefix(const uint8_t* prefix);
void encodeLengthPrefix(uint32_t length, uint8_t* prefix);
bool isAcceptedLength(int64_t length);

// The system calls the codec makes. Tests swap them to observe the pattern of calls.
struct CodecSystemCalls {
  ssize_t (*read)(int fd, void* buffer, size_t count);
  ssize_t (*write)(int fd, const void* buffer, size_t count);
};
extern CodecSystemCalls codecSystemCalls;
