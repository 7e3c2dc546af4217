#include <mach-o/dyld.h>

#include <cstdint>
#include <cstdlib>
#include <vector>

#include "register/program/own_path.h"

namespace velmor::registration {

std::optional<std::string> ownProgramPath() {
  uint32_t size = 0;
  _NSGetExecutablePath(nullptr, &size);
  std::vector<char> path(size + 1);
  if (_NSGetExecutablePath(path.data(), &size) != 0) return std::nullopt;
  // The path may hold links or "..": the file's own path is what a manifest must name.
  char* resolved = realpath(path.data(), nullptr);
  if (resolved == nullptr) return std::nullopt;
  std::string program = resolved;
  std::free(resolved);
  return program;
}

}  // namespace velmor::registration
