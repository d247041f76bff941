// A resource context: the service's handle on one inference server's resources. Entering it
// acquires them (POST "/acquire_resource" with the context's request body), exiting releases
// them (POST "/release_resource", same body), and the operations that need the resources
// are called through it while it is entered.
//
// Two ways to use one:
//   with_context(context, [&](auto& c) { ... });  // a scope: exit also when the work fails
//   context.enter(); ... context.exit();          // held across a longer span
// Neither enter nor exit looks at whether the context is entered: every enter acquires and
// every exit releases. An enter that fails leaves the context entered; an exit that fails
// leaves it entered too. Errors of the client (socket_request_wrapper.h) and of validating a
// reply as the reply envelope pass on unchanged.
//
// Thread safety: the one-time construction of the client is locked, the entered mark is
// atomic and the client is thread-safe, so a long-lived context may be entered and exited
// from several threads; calls are not serialised beyond that.
// Ownership: a context owns its runtime-record holder and its client; nothing is shared
// between two contexts, not even for the same server. Constructing one sends nothing.
#pragma once

#include "ai_service/socket_request_wrapper/socket_request_wrapper.h"

#include <atomic>
#include <concepts>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

namespace ai_service::managers::context_manager {

using Json = ai_service_common::record::Json;
using socket_request_wrapper::ClientEnvironment;
using socket_request_wrapper::ServerRuntimeConfig;
using socket_request_wrapper::SocketRequestsWrapper;

class BaseContextManager {
 public:
  // `server_type` is a server name such as "embedding-server"; `request_data` is the JSON
  // body of both the acquire and the release request ({} when none is given). Reads the
  // server's runtime record when its file exists; an unreadable file raises.
  explicit BaseContextManager(std::string server_type, Json request_data = Json::object(),
                              ClientEnvironment environment = {});
  virtual ~BaseContextManager();
  BaseContextManager(const BaseContextManager&) = delete;
  BaseContextManager& operator=(const BaseContextManager&) = delete;

  // Marks the context entered, then acquires the server's resources. Returns the context.
  virtual BaseContextManager& enter();
  // Releases the server's resources, then marks the context not entered.
  virtual void exit();

  // The context's client, built at the first use and kept.
  SocketRequestsWrapper& requests();
  // Has the client re-read the server's runtime record (when its file exists) and start over
  // with fresh connections. Sends nothing.
  void reload();

  bool is_entered() const { return entered_.load(); }
  const std::string& server_type() const { return server_type_; }
  const Json& request_data() const { return request_data_; }
  const std::shared_ptr<ServerRuntimeConfig>& server_runtime_config() const { return server_runtime_config_; }

 protected:
  // The guard of operations that need an entered context: throws std::runtime_error
  // "<operation> can only be called inside the context" when it is not entered.
  void require_context(std::string_view operation) const;
  void set_entered(bool entered) { entered_.store(entered); }
  // POSTs `endpoint` with the request body and validates the reply as the reply envelope.
  void post_resource_request(std::string_view endpoint);
  ai_service_common::utils::Logger& logger() const { return environment_.get_logger(); }

 private:
  friend void run_in_context(BaseContextManager& context, const std::function<void()>& work);

  std::atomic<bool> entered_ = false;
  std::unique_ptr<SocketRequestsWrapper> socket_wrapper_;
  std::mutex lock_;  // guards the construction of socket_wrapper_
  const std::string server_type_;
  const std::shared_ptr<ServerRuntimeConfig> server_runtime_config_;
  const ClientEnvironment environment_;
  const Json request_data_;
};

// Scoped use: enter; run `work`; exit. When `work` fails, its error is first logged at error
// level with its trace ("Exception occurred in the context: <error>"), then the context is
// exited and the error passes on (an error of exit passes on in its place). When enter
// fails, neither `work` nor exit runs.
void run_in_context(BaseContextManager& context, const std::function<void()>& work);

// Scoped use with the context in its own type: `work(context)`'s result is returned.
template <std::derived_from<BaseContextManager> Context, class Work>
auto with_context(Context& context, Work&& work) {
  using Result = std::invoke_result_t<Work&, Context&>;
  if constexpr (std::is_void_v<Result>) {
    run_in_context(context, [&] { std::invoke(work, context); });
  } else {
    std::optional<std::decay_t<Result>> result;
    run_in_context(context, [&] { result.emplace(std::invoke(work, context)); });
    return std::move(*result);
  }
}

}  // namespace ai_service::managers::context_manager
