#pragma once

#include <windows.h>

#include <string>
#include <string_view>

// Text across the Windows calls, which take UTF-16, for Windows only. The rest of the bridge
// holds text as UTF-8.
namespace velmor::platform {

std::wstring widen(std::string_view text);
std::string narrow(std::wstring_view text);

// The system's words for the error `code`, then its number: "Access is denied. (error 5)".
std::string systemErrorText(DWORD code);

}  // namespace velmor::platform
