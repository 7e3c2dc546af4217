#pragma once

#include <string_view>

#include "common/byte_buffer.h"
#include "common/byte_stream.h"

namespace velmor {

// What the host is told when the app cannot be reached. Extensions may show or match these
// texts, so they are the same on every system.
inline constexpr std::string_view unavailableCode = "app_unavailable";
inline constexpr std::string_view unavailableMessage =
    "Velmor isn\u2019t running. Open it from Applications and try again.";
// The message from a bridge inside a browser's sandbox, which cannot start the app.
inline constexpr std::string_view sandboxedUnavailableMessage =
    "Velmor must be running for this browser, whose sandbox can\u2019t start it. Open Velmor and "
    "try again.";

// The host's answer when the app cannot be reached, as compact UTF-8 JSON:
//   {"ok":false,"error":{"code":<code>,"message":<message>}}
// Characters beyond ASCII stay as their UTF-8 bytes; quotes, backslashes and control
// characters are escaped.
ByteBuffer encodeErrorReply(std::string_view code, std::string_view message);

// Writes the error reply as one frame to `hostOutput`. Reports nothing and ends nothing.
void sendErrorReply(std::string_view code, std::string_view message, ByteStream& hostOutput);

}  // namespace velmor
