#include <windows.h>

#include "platform/platform.h"
#include "platform/text_windows.h"
#include "register/doctor/registry/app_pipe.h"

namespace velmor::registration {

AppPipeProbe probeAppPipe(const std::string& name, std::chrono::milliseconds limit) {
  // One attempt as the bridge makes it: waiting for a taken pipe at most `limit`, and trusting
  // only a server of this user.
  velmor::Result<std::unique_ptr<velmor::ByteStream>> reached =
      platform::reachEndpoint(name, limit);
  if (reached) return {AppPipeState::listening};
  if (reached.is(velmor::Condition::otherUser)) return {AppPipeState::otherUser};
  if (!reached.is(velmor::Condition::absent)) return {AppPipeState::unreachable, reached.words()};
  // Absent is no pipe at all, or one whose instances all stayed taken: a pipe that does not
  // exist makes WaitNamedPipeW fail at once with ERROR_FILE_NOT_FOUND.
  if (!WaitNamedPipeW(platform::widen(name).c_str(), 1) && GetLastError() == ERROR_FILE_NOT_FOUND) {
    return {AppPipeState::noPipe};
  }
  return {AppPipeState::busy};
}

}  // namespace velmor::registration
