// A logger for tests that keeps every record it receives, so that a test can hand it to the
// code under test and check what was logged, at which level and with which trace, without
// any log file.
//
//   LogCapture log;
//   SomeClient client(..., &log.logger());
//   EXPECT_EQ(log.messages(LogLevel::DEBUG), (std::vector<std::string>{"Retrying ..."}));
//
// For code that logs through a logger of its own name (FileUtils and the common log), a
// capture can instead be attached to that logger: LogCapture log("ai_service_common").
//
// Thread safety: thread-safe. Lifetime: each capture makes a logger of its own (loggers live
// for the process); records stop being kept when the capture goes away.
#pragma once

#include "ai_service_common/utils/logger.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace ai_service::testing {

class LogCapture {
 public:
  LogCapture() : handler_(std::make_shared<Handler>()), logger_(&ai_service_common::utils::named_logger(next_name())) {
    logger_->set_level(ai_service_common::utils::LogLevel::DEBUG);
    logger_->add_handler(handler_);
  }
  // Attaches to the existing logger `name`, leaving its level and its other handlers alone;
  // detached again when the capture goes away.
  explicit LogCapture(const std::string& name)
      : handler_(std::make_shared<Handler>()), logger_(&ai_service_common::utils::named_logger(name)) {
    logger_->add_handler(handler_);
  }
  ~LogCapture() {
    handler_->stop();
    logger_->remove_handler(handler_);
  }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  ai_service_common::utils::Logger& logger() { return *logger_; }

  std::vector<ai_service_common::utils::LogRecord> records() const { return handler_->records(); }

  // The messages logged at `level`, in order.
  std::vector<std::string> messages(ai_service_common::utils::LogLevel level) const {
    std::vector<std::string> out;
    for (const auto& record : records()) {
      if (record.level == level) out.push_back(record.message);
    }
    return out;
  }

 private:
  class Handler : public ai_service_common::utils::LogHandler {
   public:
    std::vector<ai_service_common::utils::LogRecord> records() const {
      std::lock_guard lock(mutex_);
      return records_;
    }
    void stop() {
      std::lock_guard lock(mutex_);
      stopped_ = true;
    }

   protected:
    void emit(const ai_service_common::utils::LogRecord& record, const std::string&) override {
      std::lock_guard lock(mutex_);
      if (!stopped_) records_.push_back(record);
    }

   private:
    mutable std::mutex mutex_;
    bool stopped_ = false;
    std::vector<ai_service_common::utils::LogRecord> records_;
  };

  static std::string next_name() {
    static std::atomic<int> count = 0;
    return "log_capture_" + std::to_string(++count);
  }

  std::shared_ptr<Handler> handler_;
  ai_service_common::utils::Logger* logger_;
};

}  // namespace ai_service::testing
