#pragma once

// Frames as bytes on the wire, for tests on every system: the 4-byte little-endian length, then
// the payload.

#include <cstddef>
#include <cstdint>
#include <string>

namespace harness {

inline std::string lengthPrefix(uint32_t length) {
  std::string prefix(4, '\0');
  for (int i = 0; i < 4; ++i) prefix[i] = static_cast<char>((length >> (8 * i)) & 0xff);
  return prefix;
}

inline std::string frame(const std::string& payload) {
  return lengthPrefix(static_cast<uint32_t>(payload.size())) + payload;
}

// Payload bytes 0..255 repeating from `seed`, so a misplaced byte shows.
inline std::string patternPayload(size_t size, uint8_t seed = 0) {
  std::string payload(size, '\0');
  for (size_t i = 0; i < size; ++i) payload[i] = static_cast<char>((seed + i * 7 + i / 251) & 0xff);
  return payload;
}

}  // namespace harness
