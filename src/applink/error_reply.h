#pragma once

#include <string_view>

#include "common/byte_buffer.h"

// The host's answer when the app cannot be reached, as compact UTF-8 JSON:
//   {"ok":false,"error":{"code":<code>,"message":<message>}}
// Characters beyond ASCII stay as their UTF-8 bytes; quotes, backslashes and control
// characters are escaped.
ByteBuffer encodeErrorReply(std::string_view code, std::string_view message);

// Writes the error reply as one frame to standard output. Reports nothing and ends nothing.
void sendErrorReply(std::string_view code, std::string_view message);
