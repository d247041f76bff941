// The base of a server of the service family: from a server type, a server name and a
// version it reads how the server is to listen, opens the server's log, holds the HTTP
// application with GET "/version" as its first route, lets the subclass register the rest,
// and runs the HTTP server on TCP or on a Unix-domain socket, publishing the server's
// runtime record once its socket is bound. A server on a Unix-domain socket holds an
// exclusive lock on "<socket path>.lock" from before it probes the socket path until it
// goes away, so that two servers with one socket path never both claim it.
//
//   class AiServiceServer : public AiServiceApp {
//    public:
//     AiServiceServer() : AiServiceApp("ai-server", name, version) {
//       init_routes();            // GET "/version", then init_custom_routes()
//       ...                       // the rest of the construction
//     }
//    protected:
//     void init_custom_routes() override { app().add_route(...); ... }
//   };
//
//   if (server.run() == RunOutcome::FAILED_TO_LISTEN) return 1;
//
// A virtual function cannot be reached from a base constructor, so the most-derived
// constructor calls init_routes() itself, once; run() refuses to start without it.
//
// Thread safety: construct and run() on one thread; run() holds it until the HTTP server
// stops. stop() may be called from any thread. Handlers run on the HTTP server's workers and
// may read every accessor (nothing changes after construction).
// Ownership: logger() and profiler() are process-wide objects that outlive the server.
#pragma once

#include "ai_service_common/models/server_config/server_data.h"
#include "ai_service_common/record/json.h"
#include "ai_service_common/server_registry/server_config.h"
#include "ai_service_common/utils/logger.h"
#include "ai_service_common/utils/profiler.h"
#include "ai_service_server_base/server/http_application.h"
#include "ai_service_server_base/server/http_server.h"
#include "ai_service_server_base/server/log_config.h"

#include <memory>
#include <mutex>
#include <string>

namespace ai_service_server_base::server {

// What the HTTP server is given to run: its logging configuration and where it listens.
struct HttpServerConfig {
  LogConfig log_config;
  ListenAddress address;

  // {"log_config": {...}, "host": ..., "port": ...} or {"log_config": {...}, "uds": path}.
  ai_service_common::record::Json to_json() const;
};

enum class RunOutcome {
  STOPPED,            // the HTTP server served and then stopped
  STOPPED_LEAVING_REQUESTS,  // it stopped, but handlers still run past the drain bound: the
                             // server object must stay alive until the process ends
  FAILED_TO_LISTEN,   // an operating-system error kept it from listening or ended it;
                      // "Failed to bind port: <error>" has been printed on standard output
};

class AiServiceApp {
 public:
  virtual ~AiServiceApp();
  AiServiceApp(const AiServiceApp&) = delete;
  AiServiceApp& operator=(const AiServiceApp&) = delete;

  const std::string& server_type() const noexcept { return server_type_; }
  // The listen configuration, read once by the constructor.
  const ai_service_common::models::server_config::ServerData& config() const noexcept { return config_; }
  const std::string& server_name() const noexcept { return server_name_; }
  const std::string& server_version() const noexcept { return server_version_; }
  ai_service_common::utils::Logger& logger() const noexcept { return logger_; }
  ai_service_common::utils::Profiler& profiler() const noexcept { return profiler_; }
  HttpApplication& app() noexcept { return app_; }
  const HttpApplication& app() const noexcept { return app_; }

  // config().log_name when present and not empty, else server_name().
  std::string log_name() const;
  // server_name() + "-" + server_version(), the text of GET "/version".
  std::string version() const;

  // A new logging configuration: the root at INFO, one plain file handler appending to
  // get_log_path(log_name()).
  LogConfig get_log_config() const;

  // Where and how the HTTP server is to run. On the way it reads the earlier runtime record
  // and prepares the new one (pid, socket type, the address of that type, version; members
  // it does not set keep the values of the earlier record), which run() publishes once the
  // socket is bound; and, for a Unix-domain socket, creates the socket's folder and removes
  // a socket left at the socket path by a server that ended (one that refuses connections).
  // Before that it takes the lock "<socket path>.lock" (once; it holds until the server goes
  // away): a lock held by another server is refused with std::system_error (address in
  // use), "<socket path> is held by another server: <lock file> is locked", and the socket
  // path is not touched. A socket that accepts connections (a running server's) and anything
  // that is not a socket are left alone and refused with std::system_error (address in
  // use). Raises what reading the earlier record raises.
  HttpServerConfig get_http_server_config();

  // Prepares the runtime record, applies the logging configuration, binds, writes the
  // runtime record and serves until stop(). An operating-system error on the way
  // (std::system_error, file errors included, and an earlier record that cannot be read
  // for one) is printed as "Failed to bind port: " + its text on standard output and
  // reported as FAILED_TO_LISTEN; nothing is logged for it, nothing listens, and the
  // runtime record is not rewritten. Any other error (an earlier record that does not
  // validate, a log file that cannot be opened) passes to the caller. Throws
  // std::logic_error when init_routes() was not called.
  RunOutcome run();

  // Makes a running run() stop accepting and return STOPPED once the requests in progress are
  // answered (STOPPED_LEAVING_REQUESTS when the HTTP server's drain bound passed first); a
  // later run() returns as soon as it has bound. Idempotent; callable from any thread.
  void stop();

 protected:
  // Steps, in order: stores the server type; reads the listen configuration (the defaults
  // when its file is missing; a file that does not load raises); stores name and version;
  // opens the logger of log_name(); makes the empty application; takes the profiler of the
  // server type. Registers no route: see init_routes().
  AiServiceApp(std::string server_type, std::string server_name, std::string server_version);

  // Registers GET "/version" and then calls init_custom_routes(). Call it once, from the
  // most-derived constructor; a second call throws std::logic_error.
  void init_routes();

  // The subclass registers its routes on app() here, in the order they are to be tried.
  virtual void init_custom_routes() = 0;

 private:
  RunOutcome serve(const HttpServerConfig& options);
  // Writes the record get_http_server_config() prepared and logs it.
  void publish_runtime_record();

  const std::string server_type_;
  const ai_service_common::models::server_config::ServerData config_;
  const std::string server_name_;
  const std::string server_version_;
  ai_service_common::utils::Logger& logger_;
  HttpApplication app_;
  ai_service_common::utils::Profiler& profiler_;
  bool routes_initialised_ = false;
  // The runtime record between get_http_server_config() and its publication; run()'s thread.
  std::unique_ptr<ai_service_common::server_registry::ServerRuntimeConfig> pending_runtime_record_;

  std::mutex running_mutex_;
  // The descriptor holding the socket path's lock; -1 until a Unix-domain start takes it.
  int socket_lock_ = -1;
  HttpServer* running_ = nullptr;  // the server run() is serving with, under running_mutex_
  bool stop_requested_ = false;    // under running_mutex_
};

}  // namespace ai_service_server_base::server
