/*
 * Backs the time source with the steady clock, which wall-time changes do not move.
 */
#include "ai_service_common/utils/clock.h"

#include <chrono>
#include <thread>

namespace ai_service_common::utils {
namespace {

class SystemClock final : public Clock {
 public:
  double monotonic() override {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
  }
  void sleep(double seconds) override {
    if (seconds > 0) std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
  }
};

}  // namespace

Clock& system_clock() {
  // Never deleted, so it stays usable during static destruction at exit.
  static SystemClock& clock = *new SystemClock();
  return clock;
}

}  // namespace ai_service_common::utils
