/*
 * Decides whether a failed statement runs again and how long to wait first. The retry loop asks
 * should_retry, then sleeps in wait_with_backoff, passing both the same attempt number counted
 * from 0.
 */
#include "ai_service/managers/database_connection.h"

#include "ai_service_common/utils/secure_random.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <string>

namespace ai_service::managers {
namespace {

// The message that decides a retry: that of the error `error` wraps, else its own.
std::string cause_message(const std::exception& error) {
  if (const auto* nested = dynamic_cast<const std::nested_exception*>(&error); nested && nested->nested_ptr()) {
    try {
      std::rethrow_exception(nested->nested_ptr());
    } catch (const std::exception& inner) {
      return inner.what();
    } catch (...) {
      // A wrapped object that is not a std::exception gives an empty text, which matches neither
      // retry message.
      return {};
    }
  }
  return error.what();
}

}  // namespace

DatabaseConnection::DatabaseConnection(const ai_service_common::utils::SqliteEngine& engine,
                                       ai_service_common::utils::Clock& clock, JitterSource jitter)
    : engine_(engine), clock_(clock), jitter_(std::move(jitter)) {
  if (!jitter_) jitter_ = [] { return ai_service_common::utils::secure_random_below(JITTER_STEPS); };
}

bool DatabaseConnection::should_retry(const std::exception& error, int attempt) {
  // With 6 runs allowed, attempts 0 to 4 may be followed by another; attempt 5 is the last.
  if (attempt >= RETRY_MAX_ATTEMPTS - 1) return false;
  std::string message = cause_message(error);
  std::transform(message.begin(), message.end(), message.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return message.find("database is locked") != std::string::npos ||
         message.find("database is busy") != std::string::npos;
}

void DatabaseConnection::wait_with_backoff(int attempt) const {
  // Attempts 0 to 3 give 0.02, 0.04, 0.08 and 0.16 seconds; attempt 4 would give 0.32 and is cut
  // to 0.3.
  const double base = std::min(RETRY_CAP_SLEEP, RETRY_BASE_SLEEP * std::pow(2.0, attempt));
  // Added after the cap, so a sleep may exceed 0.3 seconds, by less than 0.02.
  const double jitter = (static_cast<double>(jitter_()) / static_cast<double>(JITTER_STEPS)) * RETRY_BASE_SLEEP;
  clock_.sleep(base + jitter);
}

}  // namespace ai_service::managers
