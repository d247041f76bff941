/*
 * Supplies the fallbacks: shared default settings, and the process's clock and logger for unset
 * members.
 */
#include "ai_service/socket_request_wrapper/socket_request_config.h"

#include "ai_service/utils/logger/scheduler_logger.h"

namespace ai_service::socket_request_wrapper {

const SocketRequestConfig& default_request_config() {
  // Never deleted, so the reference stays valid even while static objects are being destroyed at
  // exit.
  static const SocketRequestConfig& config = *new SocketRequestConfig();
  return config;
}

ai_service_common::utils::Clock& ClientEnvironment::get_clock() const {
  return clock != nullptr ? *clock : ai_service_common::utils::system_clock();
}

ai_service_common::utils::Logger& ClientEnvironment::get_logger() const {
  return logger != nullptr ? *logger : utils::logger::get_scheduler_logger();
}

}  // namespace ai_service::socket_request_wrapper
