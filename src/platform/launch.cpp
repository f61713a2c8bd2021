#include "platform/launch.h"

namespace ta {

bool StartBudget::try_start(MonotonicClock::time_point now) {
  if (count_ < recent_.size()) {
    recent_[(oldest_ + count_) % recent_.size()] = now;
    ++count_;
    return true;
  }
  // The ring is full: the oldest of the last starts must be a whole second old.
  if (now - recent_[oldest_] < std::chrono::seconds(1)) return false;
  recent_[oldest_] = now;
  oldest_ = (oldest_ + 1) % recent_.size();
  return true;
}

}  // namespace ta
