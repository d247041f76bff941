/*
 * Sends the acquire and release requests around the use of an inference server and pairs them for
 * scoped work. Both go through post_resource_request, which takes the client from requests() and
 * checks the reply's form. The entered mark is set before the acquire and cleared only after a
 * release that succeeded, and require_context looks at nothing but this mark.
 */
#include "ai_service/managers/context_manager/base_context_manager.h"

#include "ai_service_common/models/response/app_response.h"
#include "ai_service_common/record/record.h"
#include "ai_service_common/utils/exception_trace.h"

#include <fmt/format.h>

#include <exception>
#include <stdexcept>
#include <utility>

namespace ai_service::managers::context_manager {
namespace {

// Rethrowing is the standard way to look inside an exception_ptr. The pointer must not be null;
// run_in_context calls this only with a captured failure.
std::string error_text(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "unknown error";
  }
}

}  // namespace

// The runtime record is built from the member because the parameter has been moved from by then.
// This relies on server_type_ being declared before server_runtime_config_, as members are
// initialised in declaration order.
BaseContextManager::BaseContextManager(std::string server_type, Json request_data, ClientEnvironment environment)
    : server_type_(std::move(server_type)),
      server_runtime_config_(std::make_shared<ServerRuntimeConfig>(server_type_)),
      environment_(environment),
      request_data_(std::move(request_data)) {}

BaseContextManager::~BaseContextManager() = default;

BaseContextManager& BaseContextManager::enter() {
  set_entered(true);
  post_resource_request("/acquire_resource");
  return *this;
}

void BaseContextManager::exit() {
  post_resource_request("/release_resource");
  set_entered(false);
}

void BaseContextManager::post_resource_request(std::string_view endpoint) {
  const Json reply = requests().post(endpoint, request_data_);
  // Only the form is checked: a success status with an "error" envelope still counts.
  ai_service_common::record::from_json<ai_service_common::models::response::AppResponse>(reply);
}

// The lock ends with this call, yet the reference stays usable: the client is created once and not
// replaced while the context lives.
SocketRequestsWrapper& BaseContextManager::requests() {
  std::lock_guard lock(lock_);
  if (socket_wrapper_ == nullptr) {
    socket_wrapper_ = std::make_unique<SocketRequestsWrapper>(server_runtime_config_, environment_);
  }
  return *socket_wrapper_;
}

void BaseContextManager::reload() { requests().reload_config(); }

void BaseContextManager::require_context(std::string_view operation) const {
  if (!is_entered()) throw std::runtime_error(fmt::format("{} can only be called inside the context", operation));
}

void run_in_context(BaseContextManager& context, const std::function<void()>& work) {
  context.enter();
  std::exception_ptr failure;
  try {
    work();
  } catch (...) {
    failure = std::current_exception();
  }
  // Logging comes before exit, so the work's error is recorded even when the release throws and
  // its error takes over.
  if (failure) {
    context.logger().log(ai_service_common::utils::LogLevel::ERROR,
                         fmt::format("Exception occurred in the context: {}", error_text(failure)),
                         std::source_location::current(), ai_service_common::utils::exception_trace(failure));
    context.exit();
    std::rethrow_exception(failure);
  }
  context.exit();
}

}  // namespace ai_service::managers::context_manager
