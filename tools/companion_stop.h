#pragma once

// When velmor-companion ends: when the system asks it to stop, or once --connections N
// connections have ended. The main thread waits here; connection threads and the system's stop
// request report here.

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>

namespace velmor {

class CompanionEnd {
 public:
  void requestStop();
  void connectionEnded();
  bool stopRequested();
  // Waits until a stop is asked for or, when `connections` is given, that many have ended.
  void wait(std::optional<int64_t> connections);

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool stop_ = false;
  int64_t ended_ = 0;
};

// Starts watching for the system's requests to stop: SIGTERM and SIGINT on Linux and macOS,
// which then call end.requestStop() from a thread of their own, so that the socket is removed;
// on Windows Ctrl+C and Ctrl+Break, which end the process at once (a pipe leaves nothing
// behind). Call it before any other thread is made: the threads made later inherit its
// signal mask.
void watchForStopRequests(CompanionEnd& end);

}  // namespace velmor
