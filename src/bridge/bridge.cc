#include "bridge/bridge.h"

#include <thread>

#include "applink/error_reply.h"
#include "applink/socket_endpoint.h"
#include "bridge/relay_pump.h"
#include "common/constants.h"
#include "common/exit_status.h"
#include "common/log_line.h"
#include "platform/platform.h"

namespace {

// What the host's pipes are widened to when smaller. Through the default 64 KiB, a 1 MiB frame
// takes sixteen turns of the writer and the reader; at 256 KiB it takes four, for most of what a
// whole frame's room would give. Pipe room counts against a per-user allowance shared by every
// program of the user, so a bridge takes no more than that (docs/benchmarks.md has the figures).
// Benchmark builds set VELMOR_PIPE_BUFFER_BYTES to compare other sizes; 0 leaves pipes as they are.
#ifdef VELMOR_PIPE_BUFFER_BYTES
constexpr int pipeBufferBytes = VELMOR_PIPE_BUFFER_BYTES;
#else
constexpr int pipeBufferBytes = 262144;
#endif

// Keeps the worker's thread object for the life of the process; it is never joined.
std::thread* relayThread = nullptr;

}  // namespace

void runBridge() {
  platform::openClosedStandardStreams();
  stdinFd = platform::standardInputDescriptor();
  stdoutFd = platform::standardOutputDescriptor();

  std::optional<int> socketFd = connectToApp(connectAttempts, connectDelayMicros);
  if (!socketFd) {
    logLine("Could not reach Velmor after 3 seconds");
    sendErrorReply(unavailableCode, unavailableMessage);
    endProcess(ExitStatus::appUnavailable);
  }

  platform::widenPipe(stdinFd, pipeBufferBytes);
  platform::widenPipe(stdoutFd, pipeBufferBytes);
  relayThread = new std::thread(pumpAppToHost, *socketFd);
  pumpHostToApp(*socketFd);
}
