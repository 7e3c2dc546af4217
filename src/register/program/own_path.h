#pragma once

// Where this program's own file is, as the system tells it (own_path_linux.cc, own_path_macos.cc,
// own_path_windows.cc).

#include <optional>
#include <string>

namespace velmor::registration {

// The absolute path of the running program's file (on Linux and macOS with links resolved); none
// when the system cannot tell (the file was removed since it started, say). Unlike argv[0] it does
// not depend on how the program was started: by a relative path, through PATH, or with another
// name.
std::optional<std::string> ownProgramPath();

}  // namespace velmor::registration
