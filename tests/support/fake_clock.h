// A clock for tests: sleeping returns at once, advances the clock and is recorded.
//
// Thread safety: thread-safe.
#pragma once

#include "ai_service_common/utils/clock.h"

#include <mutex>
#include <vector>

namespace ai_service::testing {

class FakeClock final : public ai_service_common::utils::Clock {
 public:
  double monotonic() override {
    std::lock_guard lock(mutex_);
    return now_;
  }
  void sleep(double seconds) override {
    std::lock_guard lock(mutex_);
    sleeps_.push_back(seconds);
    if (seconds > 0) now_ += seconds;
  }
  void advance(double seconds) {
    std::lock_guard lock(mutex_);
    now_ += seconds;
  }
  std::vector<double> sleeps() const {
    std::lock_guard lock(mutex_);
    return sleeps_;
  }

 private:
  mutable std::mutex mutex_;
  double now_ = 1000.0;
  std::vector<double> sleeps_;
};

}  // namespace ai_service::testing
