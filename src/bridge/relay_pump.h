#pragma once

#include <optional>

#include "common/byte_buffer.h"
#include "common/byte_stream.h"

namespace velmor {

// Why a relay stopped.
enum class RelayEnd {
  inputEnded,      // end of input or a failed read, also inside a frame
  lengthRefused,   // a length prefix of 0 or above maxFrameBytes; its line has been logged
  outputFailed,    // a write failed, leaving a frame cut short on the output
};

// Carries the next frame from `source` to `destination` through `frame`, a buffer reused from
// frame to frame. None when the frame went through; otherwise why the relay must stop.
std::optional<RelayEnd> relayOneFrame(ByteStream& source, ByteStream& destination,
                                      ByteBuffer& frame);

// Carries frames from `source` to `destination` one at a time, each passed on whole as soon as
// its last byte has arrived, until the source ends, sends a refused length or the destination
// fails. Nothing of a refused or cut frame is written.
RelayEnd relayFrames(ByteStream& source, ByteStream& destination);

// The host's standard input to the app, on the main thread; ends the process with status 0.
[[noreturn]] void pumpHostToApp(ByteStream& hostInput, ByteStream& app);

// The app to the host's standard output, on the worker thread; ends the process with status 0.
[[noreturn]] void pumpAppToHost(ByteStream& app, ByteStream& hostOutput);

}  // namespace velmor
