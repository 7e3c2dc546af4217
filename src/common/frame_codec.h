#pragma once

// Frame format, the same on standard input, standard output and the app's channel:
//
//   offset 0, 4 bytes: length, unsigned 32-bit little-endian (least significant byte first)
//   offset 4, length bytes: payload, passed on unchanged
//
// No magic number, checksum, padding or terminator: frames follow each other directly. A reader
// accepts lengths 1 to maxFrameBytes and refuses any other before reading its payload.

#include <cstdint>
#include <span>

#include "common/byte_buffer.h"
#include "common/byte_stream.h"

namespace velmor {

inline constexpr int64_t lengthPrefixBytes = 4;

// The largest payload accepted in either direction; a length prefix of 0 or above it is refused.
inline constexpr int64_t maxFrameBytes = 1048576;

// The most bytes that one read asks for.
inline constexpr int64_t readChunkBytes = 65536;

// Reads exactly `count` bytes into `destination`, which must hold them. Each read asks for at
// most readChunkBytes and never more than is still missing, so no byte of the next frame is
// consumed. Moved, with `count` bytes, when all arrived; otherwise the end or the failure that
// stopped it, also part-way, with the bytes that arrived before it.
StreamResult readInto(uint8_t* destination, int64_t count, ByteStream& source);

// Writes the whole range, continuing short writes from the first byte not yet written. Moved
// when all went out; otherwise the first write that moved nothing, with the bytes written before
// it: the rest of the range is then never written.
StreamResult writeAll(std::span<const uint8_t> range, ByteStream& destination);

// Appends the payload's length prefix and the payload to `out`. False, appending nothing, when
// the payload is longer than a prefix can say.
[[nodiscard]] bool appendFrame(ByteBuffer& out, std::span<const uint8_t> payload);

// Writes the payload's length prefix and the payload from one buffer with writeAll; a payload
// too long for a prefix fails with std::errc::message_size, nothing written.
StreamResult writeFrame(std::span<const uint8_t> payload, ByteStream& destination);

uint32_t decodeLengthPrefix(const uint8_t* prefix);
void encodeLengthPrefix(uint32_t length, uint8_t* prefix);
bool isAcceptedLength(int64_t length);

}  // namespace velmor
