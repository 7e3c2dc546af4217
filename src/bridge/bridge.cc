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
