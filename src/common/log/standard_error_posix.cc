#include <unistd.h>

#include "common/log/standard_error.h"

namespace velmor {

void writeStandardError(std::string_view bytes) {
  [[maybe_unused]] ssize_t written = write(STDERR_FILENO, bytes.data(), bytes.size());
}

}  // namespace velmor
