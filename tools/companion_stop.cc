#include "companion_stop.h"

namespace velmor {

void CompanionEnd::requestStop() {
  std::lock_guard<std::mutex> lock(mutex_);
  stop_ = true;
  changed_.notify_all();
}

void CompanionEnd::connectionEnded() {
  std::lock_guard<std::mutex> lock(mutex_);
  ++ended_;
  changed_.notify_all();
}

bool CompanionEnd::stopRequested() {
  std::lock_guard<std::mutex> lock(mutex_);
  return stop_;
}

void CompanionEnd::wait(std::optional<int64_t> connections) {
  std::unique_lock<std::mutex> lock(mutex_);
  changed_.wait(lock, [&] { return stop_ || (connections && ended_ >= *connections); });
}

}  // namespace velmor
