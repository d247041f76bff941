// The time source behind every wait of the service: retry pauses, readiness polls, back-offs
// and the scheduler's idle sleep. Components take a Clock& so that tests can pass a
// recording clock and check what was asked for without waiting.
//
// Thread safety: the system clock is stateless and safe from any thread. Implementations
// used across threads must be thread-safe.
#pragma once

namespace ai_service_common::utils {

class Clock {
 public:
  virtual ~Clock() = default;
  // Seconds on a monotonic clock with sub-millisecond resolution; only differences matter.
  virtual double monotonic() = 0;
  // Blocks the calling thread for `seconds` (no-op for zero or less).
  virtual void sleep(double seconds) = 0;
};

// The real clock. Lives for the whole process.
Clock& system_clock();

}  // namespace ai_service_common::utils
