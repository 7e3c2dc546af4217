// On Windows nothing signals that the reading end of an anonymous pipe has been closed. A write
// of no bytes fails then (ERROR_NO_DATA, or ERROR_BROKEN_PIPE), so the wait asks that way every
// 50 ms. While the reader is there, each such write reaches it as a read of 0 bytes that succeeds,
// which the bridge (and velmor-frame decode) take for nothing yet, never for the end: a reader
// that took it for the end would end as soon as the input did.

// <windows.h> first: the other Windows headers rely on what it defines.
#include <windows.h>

#include "output_reader.h"

namespace velmor {

namespace {

HANDLE outputHandle() {
  return GetStdHandle(STD_OUTPUT_HANDLE);
}

}  // namespace

bool outputHasReader() {
  HANDLE output = outputHandle();
  return output != nullptr && output != INVALID_HANDLE_VALUE &&
         GetFileType(output) == FILE_TYPE_PIPE;
}

void waitForOutputReaderToEnd(std::optional<std::chrono::milliseconds> limit) {
  if (!outputHasReader()) return;
  using Clock = std::chrono::steady_clock;
  const auto deadline = limit ? Clock::now() + *limit : Clock::time_point::max();
  constexpr DWORD pollMilliseconds = 50;
  for (;;) {
    DWORD written = 0;
    if (!WriteFile(outputHandle(), "", 0, &written, nullptr)) return;
    if (limit) {
      auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
      if (left <= 0) return;
      Sleep(left < pollMilliseconds ? static_cast<DWORD>(left) : pollMilliseconds);
    } else {
      Sleep(pollMilliseconds);
    }
  }
}

}  // namespace velmor
