#include <limits.h>
#include <unistd.h>

#include "register/program/own_path.h"

namespace velmor::registration {

std::optional<std::string> ownProgramPath() {
  char path[PATH_MAX];
  ssize_t length = readlink("/proc/self/exe", path, sizeof(path));
  if (length <= 0 || static_cast<size_t>(length) >= sizeof(path)) return std::nullopt;
  std::string program(path, static_cast<size_t>(length));
  // The kernel names a program whose file is gone "PATH (deleted)": there is no folder to use.
  if (access(program.c_str(), F_OK) != 0) return std::nullopt;
  return program;
}

}  // namespace velmor::registration
