#include <windows.h>

#include "common/log/standard_error.h"

namespace velmor {

// The handle itself rather than the C runtime's descriptor 2, which is in text mode and would
// write a carriage return before every line feed.
void writeStandardError(std::string_view bytes) {
  HANDLE error = GetStdHandle(STD_ERROR_HANDLE);
  if (error == nullptr || error == INVALID_HANDLE_VALUE) return;
  DWORD written = 0;
  WriteFile(error, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
}

}  // namespace velmor
