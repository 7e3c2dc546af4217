#include "common/log_line.h"

#include <unistd.h>

#include <string>

void logLine(std::string_view message) {
  static constexpr std::string_view prefix = "[VelmorBridge] ";
  std::string line;
  line.reserve(prefix.size() + message.size() + 1);
  line.append(prefix).append(message).push_back('\n');
  // Nothing is reported back: a diagnostic that cannot be written is dropped.
  [[maybe_unused]] ssize_t written = write(STDERR_FILENO, line.data(), line.size());
}
