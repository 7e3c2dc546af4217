#include <windows.h>

#include "platform/platform.h"
#include "platform/windows_text.h"
#include "register/doctor/registry/app_pipe.h"

namespace velmor::registration {

AppPipeProbe probeAppPipe(const std::string& name, std::chrono::milliseconds limit) {
  // One attempt as the bridge makes it: waiting for a taken pipe at most `limit`, and trusting
  // only a server of this user.
  platform::Connection connection = platform::connectToEndpoint(name, limit);
  switch (connection.outcome) {
    case platform::ConnectOutcome::connected:
      return {AppPipeState::listening};
    case platform::ConnectOutcome::otherUser:
      return {AppPipeState::otherUser};
    case platform::ConnectOutcome::cannotTry:
      return {AppPipeState::unreachable, connection.problem};
    case platform::ConnectOutcome::absent:
      break;
  }
  // Absent is no pipe at all, or one whose instances all stayed taken: a pipe that does not
  // exist makes WaitNamedPipeW fail at once with ERROR_FILE_NOT_FOUND.
  if (!WaitNamedPipeW(platform::widen(name).c_str(), 1) && GetLastError() == ERROR_FILE_NOT_FOUND) {
    return {AppPipeState::noPipe};
  }
  return {AppPipeState::busy};
}

}  // namespace velmor::registration
