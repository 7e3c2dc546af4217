// On Linux and macOS, poll() reports an error (POLLERR) on the writing end of a pipe, or a
// hang-up (POLLHUP) on a socket, once nobody holds the other end: no bytes need to be written
// to find out.

#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "output_reader.h"

namespace velmor {

bool outputHasReader() {
  struct stat status {};
  if (fstat(STDOUT_FILENO, &status) != 0) return false;
  return S_ISFIFO(status.st_mode) || S_ISSOCK(status.st_mode);
}

void waitForOutputReaderToEnd(std::optional<std::chrono::milliseconds> limit) {
  if (!outputHasReader()) return;
  using Clock = std::chrono::steady_clock;
  const auto deadline = limit ? Clock::now() + *limit : Clock::time_point::max();
  for (;;) {
    int timeout = -1;
    if (limit) {
      auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
      if (left <= 0) return;
      timeout = left > 1000000 ? 1000000 : static_cast<int>(left);
    }
    // No events asked for: only the reader's end (or an error) wakes it.
    pollfd output{STDOUT_FILENO, 0, 0};
    int ready = poll(&output, 1, timeout);
    if (ready > 0) return;
    if (ready < 0 && errno != EINTR) return;
  }
}

}  // namespace velmor
