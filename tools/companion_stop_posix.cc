#include <pthread.h>
#include <signal.h>

#include <thread>

#include "companion_stop.h"

namespace velmor {

void watchForStopRequests(CompanionEnd& end) {
  // Standard output may be a pipe whose reader has gone; that must not end the companion.
  // Connections need nothing: velmor-app never raises SIGPIPE.
  signal(SIGPIPE, SIG_IGN);
  // The stop signals are taken by one thread; every thread made later inherits the mask, so
  // none of them is interrupted.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGTERM);
  sigaddset(&stopSignals, SIGINT);
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
  std::thread([stopSignals, &end] {
    int received = 0;
    while (sigwait(&stopSignals, &received) != 0) {
    }
    end.requestStop();
  }).detach();
}

}  // namespace velmor
