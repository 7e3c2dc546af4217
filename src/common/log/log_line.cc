#include "common/log/log_line.h"

#include <string>

#include "common/log/standard_error.h"

namespace velmor {

void logLine(std::string_view message) {
  static constexpr std::string_view prefix = "[VelmorBridge] ";
  std::string line;
  line.reserve(prefix.size() + message.size() + 1);
  line.append(prefix).append(message).push_back('\n');
  writeStandardError(line);
}

}  // namespace velmor
