#pragma once

#include <cstdint>
#include <string_view>

// The largest payload accepted in either direction; a length prefix of 0 or above it is refused.
inline constexpr int64_t maxFrameBytes = 1048576;

// The most bytes that one read call asks for.
inline constexpr int64_t readChunkBytes = 65536;

// Where the app listens, under the user's application data folder.
inline constexpr std::string_view bridgeSocketRelativePath = "Velmor/bridge.sock";

// The longest socket path that fits the address record with its terminating 0 byte.
inline constexpr size_t maxSocketPathBytes = 103;

// Start-up tries the socket this many times, pausing after every failure: 12 x 250 ms = 3 s.
inline constexpr int64_t connectAttempts = 12;
inline constexpr uint32_t connectDelayMicros = 250000;

inline constexpr std::string_view unavailableCode = "app_unavailable";
inline constexpr std::string_view unavailableMessage =
    "Velmor isn\u2019t running. Open it from Applications and try again.";
