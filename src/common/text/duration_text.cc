#include "common/text/duration_text.h"

namespace velmor {

std::string durationText(std::chrono::microseconds duration) {
  using namespace std::chrono;
  const int64_t micros = duration.count();
  if (micros % 1000000 == 0) {
    int64_t seconds = micros / 1000000;
    return std::to_string(seconds) + (seconds == 1 ? " second" : " seconds");
  }
  if (micros < 1000000 && micros % 1000 == 0) return std::to_string(micros / 1000) + " ms";
  // Tenths of a second are as fine as a person needs here.
  int64_t tenths = (micros + 50000) / 100000;
  return std::to_string(tenths / 10) + "." + std::to_string(tenths % 10) + " seconds";
}

}  // namespace velmor
