#include <windows.h>

#include "platform/text_windows.h"
#include "register/program/own_path.h"

namespace velmor::registration {

std::optional<std::string> ownProgramPath() {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    DWORD length = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (length == 0) return std::nullopt;
    if (length < path.size()) {
      path.resize(length);
      return platform::narrow(path);
    }
    path.resize(path.size() * 2);
  }
}

}  // namespace velmor::registration
