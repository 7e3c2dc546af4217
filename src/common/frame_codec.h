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
#include "common/result.h"

namespace velmor {

inline constexpr int64_t lengthPrefixBytes = 4;

// The largest payload accepted in either direction; a length prefix of 0 or above it is refused.
inline constexpr int64_t maxFrameBytes = 1048576;

// The most bytes that one read asks for.
inline constexpr int64_t readChunkBytes = 65536;

// Reads exactly `count` bytes into `destination`, which must hold them. Each read asks for at
// most readChunkBytes and never more than is still missing, so no byte of the next frame is
// consumed. Ok when all arrived; otherwise the problem of the read that stopped it, also
// part-way (Condition::ended at the end of the input). When `arrived` is given, it is set to the
// bytes that arrived either way: `count`, or those before the stop.
Result<> readInto(uint8_t* destination, int64_t count, ByteStream& source,
                  size_t* arrived = nullptr);

// Writes the whole range, continuing short writes from the first byte not yet written. Ok when
// all went out; otherwise the problem of the first write that moved nothing: the rest of the
// range is then never written. When `written` is given, it is set to the bytes written either
// way: the whole range, or those before the stop.
Result<> writeAll(std::span<const uint8_t> range, ByteStream& destination,
                  size_t* written = nullptr);

// Appends the payload's length prefix and the payload to `out`. False, appending nothing, when
// the payload is longer than a prefix can say.
[[nodiscard]] bool appendFrame(ByteBuffer& out, std::span<const uint8_t> payload);

// Writes the payload's length prefix and the payload from one buffer with writeAll; a payload
// too long for a prefix fails with std::errc::message_size, nothing written.
Result<> writeFrame(std::span<const uint8_t> payload, ByteStream& destination);

uint32_t decodeLengthPrefix(const uint8_t* prefix);
void encodeLengthPrefix(uint32_t length, uint8_t* prefix);
bool isAcceptedLength(int64_t length);

}  // namespace velmor
