#pragma once

// For velmor-companion, the test stand-in for the app, alone: it must also send what no app
// should (bytes that are not whole frames, lengths the library refuses) to show how the bridge
// meets them, and record what it refused, so that a test sees whatever the bridge sent. Not part of
// the C interface, and not exported from the shared library.

#include <cstdint>
#include <span>

#include "common/result.h"
#include "velmor/app.h"

namespace velmor {

// Writes `bytes` as they are, under the connection's write lock.
Result<> writeRawBytes(velmor_connection* connection, std::span<const uint8_t> bytes);

// The bytes that have arrived and were not handed out by velmor_read: after VELMOR_BAD_LENGTH,
// the refused length prefix and whatever came with it. Valid until the next call on the
// connection.
std::span<const uint8_t> unreadBytes(const velmor_connection* connection);

}  // namespace velmor
