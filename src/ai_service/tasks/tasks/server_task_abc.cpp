#include "ai_service/tasks/tasks/server_task_abc.h"

#include "ai_service/exceptions/exceptions.h"
#include "ai_service/utils/logger/scheduler_logger.h"
#include "ai_service/utils/server_utils/server_utils.h"
#include "ai_service_common/exceptions/general_exceptions.h"
#include "ai_service_common/exceptions/not_implemented_error.h"
#include "ai_service_common/server_registry/server_config.h"
#include "ai_service_common/utils/exception_trace.h"

#include <fmt/format.h>
#include <sys/types.h>

#include <chrono>
#include <exception>
#include <filesystem>
#include <limits>
#include <source_location>
#include <stdexcept>

namespace ai_service::tasks::tasks {

using ai_service_common::exceptions::AcquireResourceFailedError;
using ai_service_common::exceptions::NotImplementedError;
using ai_service_common::exceptions::ReleaseResourceFailedError;
using ai_service_common::server_registry::ServerRuntimeConfig;
using ai_service_common::utils::current_exception_trace;
using ai_service_common::utils::LogLevel;
using socket_request_wrapper::ClientEnvironment;
using socket_request_wrapper::SocketRequestConfig;
using socket_request_wrapper::SocketRequestsWrapper;

namespace {

// A process whose start lies this far after the record's last write is taken for another
// process that got the server's pid: /proc gives start times to the clock tick on a boot
// time in whole seconds, so a start can read up to 1 s early, never late.
constexpr auto kStartTimeSlack = std::chrono::seconds(1);

std::string pid_text(const std::optional<std::int64_t>& pid) { return pid ? std::to_string(*pid) : "None"; }

// A refusal to end a process: logged like any failure of the kill step.
class KillRefused : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

std::optional<std::chrono::system_clock::time_point> record_written_at(const ServerRuntimeConfig& record) {
  std::error_code ec;
  const auto written = std::filesystem::last_write_time(record.config_path(), ec);
  if (ec) return std::nullopt;
  return std::chrono::time_point_cast<std::chrono::system_clock::duration>(std::chrono::file_clock::to_sys(written));
}

}  // namespace

ai_service_common::utils::Clock& ServerTaskEnvironment::get_clock() const {
  return clock ? *clock : ai_service_common::utils::system_clock();
}

ProcessUtils& ServerTaskEnvironment::get_process_utils() const {
  return process_utils ? *process_utils : system_process_utils();
}

ai_service_common::utils::Logger& ServerTaskEnvironment::get_logger() const {
  return logger ? *logger : utils::logger::get_scheduler_logger();
}

ServerTaskClass::ServerTaskClass(std::string_view name, std::optional<models::TaskType> task_type,
                                 std::optional<std::string_view> server_type, ServerTaskEnvironment environment)
    : TaskClass(name, task_type),
      server_type_(server_type ? std::optional<std::string>(*server_type) : std::nullopt),
      environment_(environment) {}

void ServerTaskClass::check_overridden() const {
  TaskClass::check_overridden();
  if (!server_type_) throw NotImplementedError("Class " + name() + " must override the '_server_type' attribute.");
}

void ServerTaskClass::_kill_server(double timeout) const {
  auto& log = environment_.get_logger();
  auto& processes = environment_.get_process_utils();
  std::optional<std::int64_t> pid;
  try {
    const ServerRuntimeConfig record(server_type_.value_or(""));
    pid = record.pid();
    log.info("Attempting to terminate process {}", pid_text(pid));
    if (!pid) throw std::runtime_error("The runtime record of " + server_type_.value_or("") + " has no pid.");
    // A pid from a file is never trusted to name the server: refuse the ones that would end
    // the system or this service.
    // A number outside 2..the largest pid_t would reach kill(2) as a process group, as every
    // process, or cut to some other process's pid.
    if (*pid <= 1 || *pid > static_cast<std::int64_t>(std::numeric_limits<pid_t>::max())) {
      throw KillRefused(fmt::format("Refusing to end process {}: not a server process id.", *pid));
    }
    if (*pid == processes.own_pid()) {
      throw KillRefused(fmt::format("Refusing to end process {}: it is this service's own process.", *pid));
    }
    if (!processes.pid_exists(*pid)) {
      log.info("Process {} no longer exists", *pid);
      return;
    }
    // Without both times nothing tells the server from another process that got its pid.
    const auto started = processes.start_time(*pid);
    if (!started) {
      throw KillRefused(fmt::format("Refusing to end process {}: its start time cannot be read.", *pid));
    }
    const auto written = record_written_at(record);
    if (!written) {
      throw KillRefused(fmt::format("Refusing to end process {}: the runtime record's write time cannot be read.",
                                    *pid));
    }
    if (*started > *written + kStartTimeSlack) {
      throw KillRefused(fmt::format(
          "Refusing to end process {}: it started after the runtime record of {} was written, so it is not that "
          "server.",
          *pid, *server_type_));
    }
    processes.terminate(*pid);
    if (!processes.wait(*pid, timeout)) {
      log.info("Process {} still alive after trying to terminate, sending kill signal", *pid);
      processes.kill(*pid);
      if (!processes.wait(*pid, timeout)) log.warning("Process {} could not be killed and is still running!", *pid);
    }
    log.info("Process {} termination completed", *pid);
  } catch (const NoSuchProcessError&) {
    log.info("Process {} already terminated", pid_text(pid));
  } catch (const KillRefused& refusal) {
    log.log(LogLevel::WARNING, "Failed to kill server.", std::source_location::current(), refusal.what());
  } catch (const std::exception&) {
    log.log(LogLevel::WARNING, "Failed to kill server.", std::source_location::current(), current_exception_trace());
  }
}

void ServerTaskClass::_wait_for_server_ready() const {
  auto& clock = environment_.get_clock();
  auto& log = environment_.get_logger();
  const std::string& server = server_type_.value_or("");
  const double start = clock.monotonic();
  while (true) {
    clock.sleep(SERVER_READY_POLL_SECONDS);
    try {
      log.info("Checking {} server ready.", server);
      const auto reply =
          utils::server_utils::check_server_ready(server, ClientEnvironment{&clock, environment_.logger});
      if (!reply.version.empty()) return;
    } catch (const std::exception&) {
      // Not ready yet: the next poll follows.
    }
    // The restarted server is awaited for a bounded time only: a server that never comes
    // back must not hold the scheduler thread for ever.
    if (clock.monotonic() - start >= SERVER_READY_MAX_WAIT_SECONDS) {
      throw ServerRestartTimeoutError(fmt::format("Server {} not ready after waiting {} seconds.", server,
                                                  static_cast<int>(SERVER_READY_MAX_WAIT_SECONDS)));
    }
  }
}

std::optional<bool> ServerTaskClass::_acquire_resource() const {
  try {
    SocketRequestsWrapper client(server_type_.value_or(""), ClientEnvironment{environment_.clock, environment_.logger});
    client.post("/acquire_resource");
  } catch (const std::exception& e) {
    environment_.get_logger().warning("Failed to acquire resource: {}\n\n", e.what());
    throw AcquireResourceFailedError(std::string("Failed to acquire resource: ") + e.what());
  }
  return std::nullopt;
}

std::optional<bool> ServerTaskClass::_release_resource() const {
  try {
    SocketRequestsWrapper client(server_type_.value_or(""), ClientEnvironment{environment_.clock, environment_.logger});
    client.post("/release_resource");
  } catch (const std::exception& e) {
    environment_.get_logger().warning("Failed to release resource: {}", e.what());
    throw ReleaseResourceFailedError(std::string("Failed to release resource: ") + e.what());
  }
  return std::nullopt;
}

namespace {

const ServerTaskClass& as_server_class(const TaskClass& task_class) {
  const auto* server_class = dynamic_cast<const ServerTaskClass*>(&task_class);
  if (!server_class) {
    throw std::invalid_argument("Class " + task_class.name() + " is not an inference-server task class.");
  }
  return *server_class;
}

}  // namespace

ServerTaskABC::ServerTaskABC(models::TaskInfo& task_info, const TaskClass& task_class)
    : TaskABC(task_info, task_class), server_class_(as_server_class(task_class)) {}

std::optional<std::string> ServerTaskABC::server_version() {
  std::lock_guard guard(lock_);
  if (!server_version_) server_version_ = ServerRuntimeConfig(*server_class_.server_type()).version();
  return server_version_;
}

SocketRequestsWrapper& ServerTaskABC::requests() {
  std::lock_guard guard(lock_);
  if (!socket_wrapper_) {
    server_runtime_config_ = std::make_shared<ServerRuntimeConfig>(*server_class_.server_type());
    socket_wrapper_ = std::make_unique<SocketRequestsWrapper>(
        server_runtime_config_,
        ClientEnvironment{server_class_.environment().clock, server_class_.environment().logger});
  }
  return *socket_wrapper_;
}

socket_request_wrapper::Json ServerTaskABC::post(std::string_view endpoint,
                                                 const socket_request_wrapper::RequestOptions& options, int timeout) {
  try {
    SocketRequestConfig config;
    config.timeout = timeout;
    config.retry_attempts = POST_RETRY_ATTEMPTS;
    config.on_failure = [this] { _handle_server_failure(); };
    return requests().post(endpoint, options, config);
  } catch (const std::exception& e) {
    const std::string message = std::string("Failed to request server after retries: ") + e.what();
    // The trace follows the error's text after a blank, on the line of the message.
    server_class_.environment().get_logger().error("{} {}", message, current_exception_trace());
    std::throw_with_nested(exceptions::PostTimeoutError(message));
  }
}

void ServerTaskABC::_handle_server_failure() {
  auto& log = server_class_.environment().get_logger();
  const std::string& server = *server_class_.server_type();
  server_class_._kill_server();
  log.warning("{} server killed.", server);
  server_class_._wait_for_server_ready();
  log.warning("{} server restarted.", server);
  server_class_.acquire_resource();
  log.warning("{} resource acquired.", server);
}

std::string ServerTaskABC::get_task_name() {
  return TaskABC::get_task_name() + ":" + server_version().value_or("None");
}

std::map<std::optional<std::string>, managers::FileTaskWrapper> ServerTaskABC::get_file_map() const {
  std::map<std::optional<std::string>, managers::FileTaskWrapper> file_map;
  std::exception_ptr gone;
  for (const auto& file : task_info_.files) {
    managers::FileTaskWrapper wrapper(file);
    std::optional<std::string> path;
    try {
      path = wrapper.file_path();
    } catch (const std::out_of_range&) {
      // Taken off the queue (cancelled) before this task could mark it in progress: its path
      // went with its queue entry. It is not sent, and the rest of the batch goes on.
      server_class_.environment().get_logger().info("File {} is no longer queued; not sent to the server.",
                                                    file.uuid);
      gone = std::current_exception();
      continue;
    }
    file_map.insert_or_assign(std::move(path), wrapper);
  }
  // Nothing left to ask about: the task fails on the lookup instead of sending an empty request.
  if (file_map.empty() && gone) std::rethrow_exception(gone);
  return file_map;
}

}  // namespace ai_service::tasks::tasks
