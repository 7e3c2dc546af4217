#pragma once

#include <string_view>

namespace velmor {

// Writes "[VelmorBridge] " + message + "\n" to standard error in one write. Safe from either
// thread: a single write of a short line is not interleaved with another.
void logLine(std::string_view message);

}  // namespace velmor
