#include "bridge/relay_pump.h"

#include <string>

#include "common/byte_buffer.h"
#include "common/exit_status.h"
#include "common/frame_codec.h"
#include "common/log/log_line.h"

namespace velmor {

std::optional<RelayEnd> relayOneFrame(ByteStream& source, ByteStream& destination,
                                      ByteBuffer& frame) {
  uint8_t prefix[lengthPrefixBytes];
  if (!readInto(prefix, lengthPrefixBytes, source)) return RelayEnd::inputEnded;
  int64_t length = decodeLengthPrefix(prefix);
  if (!isAcceptedLength(length)) {
    logLine("Rejecting frame of " + std::to_string(length) + " bytes");
    return RelayEnd::lengthRefused;
  }
  // The prefix in front, the payload read straight in behind it, and the whole frame written
  // out in one piece.
  frame.resizeForOverwrite(0);
  frame.append(prefix, lengthPrefixBytes);
  frame.resizeForOverwrite(lengthPrefixBytes + length);
  if (!readInto(frame.data() + lengthPrefixBytes, length, source)) return RelayEnd::inputEnded;
  // A write that fails has left part of a frame on the output; anything written after it
  // would be read as the rest of that frame, so the relay stops here.
  if (!writeAll(frame.view(), destination)) return RelayEnd::outputFailed;
  return std::nullopt;
}

RelayEnd relayFrames(ByteStream& source, ByteStream& destination) {
  // One buffer per direction, one frame at a time, and a new allocation only for a frame larger
  // than any before it.
  ByteBuffer frame;
  for (;;) {
    if (std::optional<RelayEnd> end = relayOneFrame(source, destination, frame)) return *end;
  }
}

// Neither pump closes the app's connection. The other thread may be blocked in a read or write
// on it at this moment, and closing a descriptor under another thread's call is a race (its
// number could even be handed out again before that call runs); the end of the process closes
// it instead, a moment later.
void pumpHostToApp(ByteStream& hostInput, ByteStream& app) {
  relayFrames(hostInput, app);
  endProcess(ExitStatus::ordinary);
}

void pumpAppToHost(ByteStream& app, ByteStream& hostOutput) {
  relayFrames(app, hostOutput);
  endProcess(ExitStatus::ordinary);
}

}  // namespace velmor
