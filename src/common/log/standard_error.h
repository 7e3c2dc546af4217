#pragma once

#include <string_view>

namespace velmor {

// Writes `bytes` to the process's standard error in one call, as they are: no buffering and no
// translation of line ends. The standard error is looked up anew on every call. A write that
// fails, or comes short, is dropped: nothing is reported back.
void writeStandardError(std::string_view bytes);

}  // namespace velmor
