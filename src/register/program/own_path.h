#pragma once

// Where this program's own file is, as the system tells it.

#include <optional>
#include <string>

// The absolute path of the running program's file, with links resolved; none when the system
// cannot tell (the file was removed since it started, say). Unlike argv[0] it does not depend
// on how the program was started: by a relative path, through PATH, or with another name.
std::optional<std::string> ownProgramPath();
