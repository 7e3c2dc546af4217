#pragma once

#include <windows.h>

#include <string>
#include <string_view>
#include <system_error>

#include "common/result.h"

// Text across the Windows calls, which take UTF-16, and the system's words for its errors, for
// Windows only. The rest of the bridge holds text as UTF-8.
namespace velmor::platform {

std::wstring widen(std::string_view text);
std::string narrow(std::wstring_view text);

// The system's words for the error `code`, then its number: "Access is denied. (error 5)".
std::string systemErrorText(DWORD code);

// The category of Windows error codes (GetLastError's), whose messages are systemErrorText's.
const std::error_category& windowsErrorCategory();

// The Windows error `code` as an error_code of windowsErrorCategory().
inline std::error_code windowsError(DWORD code) {
  return {static_cast<int>(code), windowsErrorCategory()};
}

// The Windows error `code` as a problem: its words and its code.
inline Problem windowsProblem(DWORD code) {
  return {systemErrorText(code), windowsError(code)};
}

}  // namespace velmor::platform
