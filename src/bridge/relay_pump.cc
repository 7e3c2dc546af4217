#include "bridge/relay_pump.h"

#include <unistd.h>

#include <string>

#include "bridge/frame_codec.h"
#include "common/byte_buffer.h"
#include "common/exit_status.h"
#include "common/log_line.h"

int stdinFd = -1;
int stdoutFd = -1;

RelayEnd relayFrames(int source, int destination) {
  // One buffer per direction holds the frame being relayed: the prefix in front, the payload
  // read straight in behind it, and the whole frame written out in one piece. It is reused
  // from frame to frame: one frame at a time, and a new allocation only for a frame larger
  // than any before it.
  ByteBuffer frame;
  for (;;) {
    uint8_t prefix[lengthPrefixBytes];
    if (!readInto(prefix, lengthPrefixBytes, source)) return RelayEnd::inputEnded;
    int64_t length = decodeLengthPrefix(prefix);
    if (!isAcceptedLength(length)) {
      logLine("Rejecting frame of " + std::to_string(length) + " bytes");
      return RelayEnd::lengthRefused;
    }
    frame.resizeForOverwrite(0);
    frame.append(prefix, lengthPrefixBytes);
    frame.resizeForOverwrite(lengthPrefixBytes + length);
    if (!readInto(frame.data() + lengthPrefixBytes, length, source)) return RelayEnd::inputEnded;
    // A write that fails has left part of a frame on the output; anything written after it
    // would be read as the rest of that frame, so the relay stops here.
    if (!writeAll(frame.view(), destination)) return RelayEnd::outputFailed;
  }
}

void pumpHostToApp(int socketFd) {
  relayFrames(stdinFd, socketFd);
  close(socketFd);
  endProcess(ExitStatus::ordinary);
}

void pumpAppToHost(int socketFd) {
  // The socket stays open: the main thread may be writing to it at this moment, and the end
  // of the process closes it.
  relayFrames(socketFd, stdoutFd);
  endProcess(ExitStatus::ordinary);
}
