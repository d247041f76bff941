// The base of every task whose work is done by one inference server (OCR, captioning, faces,
// transcription, video), and its class kind.
//
// ServerTaskClass adds to a task class the name of its server and the class-level server
// operations: reserving and freeing the server's resource (the stage runner's hooks), ending
// the server's process by the pid in its runtime record, and waiting for a restarted
// server. ServerTaskABC adds to a task object a client of that server built on first use,
// post() with two attempts of 1800 s whose failure hook ends the server, waits for its
// restart and reserves the resource again, and a task name that carries the server version.
//
// Waits (between attempts, readiness polls, the end of a process) go through the class's
// environment, so tests pass a recording clock and replaceable process utilities.
//
// Thread safety: descriptors as TaskClass. A task object belongs to one thread; its lock
// only guards building its client and reading the version.
#pragma once

#include "ai_service/socket_request_wrapper/socket_request_wrapper.h"
#include "ai_service/tasks/tasks/process_utils.h"
#include "ai_service/tasks/tasks/task_abc.h"
#include "ai_service_common/utils/clock.h"
#include "ai_service_common/utils/logger.h"

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace ai_service::tasks::tasks {

// A restarted server did not answer within the readiness wait's bound.
class ServerRestartTimeoutError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Where the class-level server operations wait, which processes they end and where they
// log. Unset members mean the process's own: the system clock, the POSIX process utilities
// and the service's main log. Whatever is set must outlive the descriptor.
struct ServerTaskEnvironment {
  ai_service_common::utils::Clock* clock = nullptr;
  ProcessUtils* process_utils = nullptr;
  ai_service_common::utils::Logger* logger = nullptr;

  ai_service_common::utils::Clock& get_clock() const;
  ProcessUtils& get_process_utils() const;
  ai_service_common::utils::Logger& get_logger() const;
};

inline constexpr double DEFAULT_KILL_TIMEOUT = 3.0;             // seconds after terminate, and after kill
inline constexpr double SERVER_READY_POLL_SECONDS = 5.0;        // between readiness checks
inline constexpr double SERVER_READY_MAX_WAIT_SECONDS = 600.0;  // then ServerRestartTimeoutError
inline constexpr int DEFAULT_POST_TIMEOUT = 1800;               // seconds per attempt of post()
inline constexpr int POST_RETRY_ATTEMPTS = 2;

class ServerTaskClass : public TaskClass {
 public:
  // `server_type`: the server's name (a ServerType member, "ocr-server"); absent only for a
  // class that may not be constructed.
  ServerTaskClass(std::string_view name, std::optional<models::TaskType> task_type,
                  std::optional<std::string_view> server_type, ServerTaskEnvironment environment = {});

  const std::optional<std::string>& server_type() const noexcept { return server_type_; }
  const ServerTaskEnvironment& environment() const noexcept { return environment_; }

  // TaskClass's check, then NotImplementedError "Class <name> must override the
  // '_server_type' attribute." when the class has no server.
  void check_overridden() const override;

  // Ends the server's process by the pid in its runtime record: terminate, wait at most
  // `timeout` s, kill, wait again. Refuses (logging "Failed to kill server." and why) a pid
  // outside 2..the largest pid_t, this process's own pid, a process whose start time or
  // whose record's write time cannot be read, and a process that started after the record
  // was last written (its pid was reused). Never throws.
  void _kill_server(double timeout = DEFAULT_KILL_TIMEOUT) const;

  // Polls the server's GET "/version" every 5 s (the first check after the first sleep)
  // until it answers with a non-empty version. Throws ServerRestartTimeoutError once 600 s
  // have passed on the environment's clock without an answer.
  void _wait_for_server_ready() const;

 protected:
  // POST "/acquire_resource" / "/release_resource" without a body, through a new client
  // with the default settings; return absent. Throw AcquireResourceFailedError /
  // ReleaseResourceFailedError "Failed to acquire resource: <error>" (".. release ..").
  std::optional<bool> _acquire_resource() const override;
  std::optional<bool> _release_resource() const override;

 private:
  std::optional<std::string> server_type_;
  ServerTaskEnvironment environment_;
};

class ServerTaskABC : public TaskABC {
 public:
  // `task_class` must be a ServerTaskClass (std::invalid_argument otherwise).
  ServerTaskABC(models::TaskInfo& task_info, const TaskClass& task_class);

  const ServerTaskClass& server_task_class() const noexcept { return server_class_; }

  // The server's version from its runtime record, read until one is found and then kept.
  // Errors reading the record pass through. The check and the read hold the task's lock.
  std::optional<std::string> server_version();

  // The task's client of its server, built at first use (record read then).
  socket_request_wrapper::SocketRequestsWrapper& requests();

  // One request with 2 attempts of `timeout` s, 1 s apart; after each failed attempt the
  // failure hook runs. Any failure leaves as PostTimeoutError "Failed to request server
  // after retries: <error>" with the error nested as its cause.
  socket_request_wrapper::Json post(std::string_view endpoint,
                                    const socket_request_wrapper::RequestOptions& options = {},
                                    int timeout = DEFAULT_POST_TIMEOUT);

  // "<class name>:<server version>", "None" for an absent version.
  std::string get_task_name() override;

  // Path text of each file of the record to its wrapper; files with equal paths (absent
  // paths included, under the key nullopt) keep the last one.
  std::map<std::optional<std::string>, managers::FileTaskWrapper> get_file_map() const;

 protected:
  // The failure hook: end the server, wait for its restart, reserve its resource again.
  // The first error of these steps passes to the caller (the client logs it).
  void _handle_server_failure();

 private:
  const ServerTaskClass& server_class_;
  std::shared_ptr<ai_service_common::server_registry::ServerRuntimeConfig> server_runtime_config_;
  std::unique_ptr<socket_request_wrapper::SocketRequestsWrapper> socket_wrapper_;
  std::mutex lock_;
  std::optional<std::string> server_version_;
};

}  // namespace ai_service::tasks::tasks
