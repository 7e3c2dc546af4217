#include "common/frame_codec.h"

#include <algorithm>
#include <cstring>

namespace velmor {

Result<> readInto(uint8_t* destination, int64_t count, ByteStream& source, size_t* arrived) {
  size_t done = 0;
  while (static_cast<int64_t>(done) < count) {
    size_t ask = static_cast<size_t>(std::min(count - static_cast<int64_t>(done), readChunkBytes));
    Result<size_t> got = source.readSome(destination + done, ask);
    if (!got) {
      if (arrived != nullptr) *arrived = done;
      return std::move(got).problem();
    }
    done += *got;
  }
  if (arrived != nullptr) *arrived = done;
  return {};
}

Result<> writeAll(std::span<const uint8_t> range, ByteStream& destination, size_t* written) {
  size_t done = 0;
  while (range.data() != nullptr && done < range.size()) {
    Result<size_t> wrote = destination.writeSome(range.data() + done, range.size() - done);
    if (!wrote) {
      if (written != nullptr) *written = done;
      return std::move(wrote).problem();
    }
    done += *wrote;
  }
  if (written != nullptr) *written = done;
  return {};
}

bool appendFrame(ByteBuffer& out, std::span<const uint8_t> payload) {
  // A larger payload cannot be described by a 32-bit prefix; a wrapped length would
  // desynchronise the reader, so nothing is appended.
  if (payload.size() > UINT32_MAX) return false;
  size_t start = out.size();
  out.resizeForOverwrite(start + lengthPrefixBytes + payload.size());
  encodeLengthPrefix(static_cast<uint32_t>(payload.size()), out.data() + start);
  if (!payload.empty()) {
    std::memcpy(out.data() + start + lengthPrefixBytes, payload.data(), payload.size());
  }
  return true;
}

Result<> writeFrame(std::span<const uint8_t> payload, ByteStream& destination) {
  ByteBuffer frame;
  if (!appendFrame(frame, payload)) {
    return streamFailed(std::make_error_code(std::errc::message_size));
  }
  return writeAll(frame.view(), destination);
}

uint32_t decodeLengthPrefix(const uint8_t* prefix) {
  return static_cast<uint32_t>(prefix[0]) | static_cast<uint32_t>(prefix[1]) << 8 |
         static_cast<uint32_t>(prefix[2]) << 16 | static_cast<uint32_t>(prefix[3]) << 24;
}

void encodeLengthPrefix(uint32_t length, uint8_t* prefix) {
  prefix[0] = static_cast<uint8_t>(length);
  prefix[1] = static_cast<uint8_t>(length >> 8);
  prefix[2] = static_cast<uint8_t>(length >> 16);
  prefix[3] = static_cast<uint8_t>(length >> 24);
}

bool isAcceptedLength(int64_t length) {
  return length >= 1 && length <= maxFrameBytes;
}

}  // namespace velmor
