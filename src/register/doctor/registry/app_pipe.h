#pragma once

// Who serves the app's pipe on Windows, as doctor finds it with one attempt: the probe itself is
// Windows' own (app_pipe_windows.cc); the doctor of every system is given what it found.

#include <chrono>
#include <string>

namespace velmor::registration {

// Who serves the app's pipe, as one attempt within a pause finds it.
enum class AppPipeState {
  listening,    // a server of this user took the connection
  busy,         // the pipe is there, but all its instances stayed taken
  otherUser,    // a server of another user, or one whose user cannot be told
  noPipe,       // no pipe of that name: the app is not running
  unreachable,  // it could not be opened for another reason (`problem`)
};

struct AppPipeProbe {
  AppPipeState state;
  std::string problem = {};
};

// Opens the pipe `name` once, waiting at most `limit` for an instance to be free, and closes it
// at once without sending anything. Only on Windows.
AppPipeProbe probeAppPipe(const std::string& name, std::chrono::milliseconds limit);

}  // namespace velmor::registration
