#include "ai_service_server_base/server/ai_service_app.h"

#include "ai_service_common/models/response/app_response.h"
#include "ai_service_common/server_registry/server_config.h"
#include "ai_service_common/server_registry/socket_path.h"
#include "ai_service_common/utils/file_errors.h"
#include "ai_service_common/utils/file_utils.h"
#include "ai_service_common/utils/lock_file.h"

#include <fmt/format.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <exception>
#include <iostream>
#include <stdexcept>
#include <system_error>

namespace ai_service_server_base::server {
namespace {

namespace record = ai_service_common::record;
namespace registry = ai_service_common::server_registry;
using ai_service_common::models::response::AppVersionResponse;
using ai_service_common::models::response::StatusEnum;
using ai_service_common::models::server_config::DomainSocketData;
using ai_service_common::models::server_config::DOMAIN_SOCKET;
using ai_service_common::models::server_config::IP_SOCKET;
using ai_service_common::models::server_config::IpSocketData;
using ai_service_common::utils::FileUtils;

// Makes the socket path free for this server, as a bind needs it. A socket there that
// refuses connections was left by a server that ended, and is removed. One that accepts (or
// whose backlog is full) belongs to a running server, and anything that is not a socket may
// belong to someone else: both are left alone and refused, as a bind over them would be.
void claim_socket_path(const std::filesystem::path& path) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) {
    if (errno == ENOENT) return;
    throw std::system_error(errno, std::generic_category(), fmt::format("cannot inspect {}", path.string()));
  }
  if (!S_ISSOCK(info.st_mode)) {
    throw std::system_error(std::make_error_code(std::errc::address_in_use),
                            fmt::format("{} exists and is not a socket", path.string()));
  }
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (path.native().size() >= sizeof(address.sun_path)) {
    throw std::system_error(std::make_error_code(std::errc::filename_too_long),
                            fmt::format("cannot probe {}", path.string()));
  }
  std::memcpy(address.sun_path, path.c_str(), path.native().size() + 1);
  // Non-blocking, so that a live server with a full backlog answers EAGAIN instead of
  // holding the start up.
  const int probe = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (probe < 0) throw std::system_error(errno, std::generic_category(), "cannot make a socket");
  const int rc = ::connect(probe, reinterpret_cast<const sockaddr*>(&address), sizeof(address));
  const int error = rc == 0 ? 0 : errno;
  ::close(probe);
  if (error == ENOENT) return;  // gone meanwhile
  if (error != ECONNREFUSED) {
    if (error == 0 || error == EAGAIN || error == EINPROGRESS) {
      throw std::system_error(std::make_error_code(std::errc::address_in_use),
                              fmt::format("{} is in use by a running server", path.string()));
    }
    throw std::system_error(error, std::generic_category(), fmt::format("cannot probe {}", path.string()));
  }
  FileUtils::delete_file(path, /*missing_ok=*/true, /*ignore_path_check=*/true);
}

// Takes an exclusive lock on "<socket>.lock" beside the socket, without waiting, and
// returns its descriptor; the lock holds while the descriptor is open. The folder lock keeps
// two services apart only when they share a root folder: two with different folders and
// one socket path could otherwise both find an old socket dead, and the later one would
// remove the socket the earlier one had just bound. The file stays (removing a lock file
// would let a third process lock a new file of the same name). A lock held by another
// server, or anything but a regular file at the lock's name, is refused like a socket in
// use (std::system_error, address in use).
int lock_socket_path(const std::filesystem::path& socket_path) {
  std::filesystem::path path = socket_path;
  path += ".lock";
  const auto in_use = [](const std::string& what) {
    return std::system_error(std::make_error_code(std::errc::address_in_use), what);
  };
  ai_service_common::utils::LockFile lock;
  try {
    lock = ai_service_common::utils::open_and_lock(path);
  } catch (const std::system_error& error) {
    if (error.code() == std::errc::too_many_symbolic_link_levels) {
      throw in_use(fmt::format("{} is a link, not a lock file", path.string()));
    }
    if (error.code() == std::errc::invalid_argument) throw in_use(fmt::format("{} is not a regular file", path.string()));
    throw;
  }
  if (!lock.locked) {
    ::close(lock.fd);
    throw in_use(fmt::format("{} is held by another server: {} is locked", socket_path.string(), path.string()));
  }
  return lock.fd;
}

// Whether an earlier runtime record failed to load because the file system kept it from
// being read (no permission, a folder or FIFO at its path), as opposed to holding a record
// that does not validate.
bool unreadable_record(const ai_service_common::utils::StateFileLoadError& error) {
  try {
    std::rethrow_if_nested(error);
  } catch (const std::system_error&) {
    return true;
  } catch (const ai_service_common::utils::FileNotFoundError&) {
    return true;
  } catch (const ai_service_common::utils::NotRegularFileError&) {
    return true;
  } catch (...) {
    return false;
  }
  return false;
}

}  // namespace

record::Json HttpServerConfig::to_json() const {
  record::Json out = record::Json::object();
  out["log_config"] = log_config.to_json();
  if (const auto* tcp = std::get_if<TcpAddress>(&address)) {
    out["host"] = tcp->host;
    out["port"] = tcp->port;
  } else {
    out["uds"] = std::get<UnixSocketAddress>(address).path.string();
  }
  return out;
}

AiServiceApp::AiServiceApp(std::string server_type, std::string server_name, std::string server_version)
    : server_type_(std::move(server_type)),
      config_(registry::get_server_config(server_type_).config().value()),
      server_name_(std::move(server_name)),
      server_version_(std::move(server_version)),
      logger_(ai_service_common::utils::get_logger(log_name())),
      profiler_(ai_service_common::utils::get_profiler(server_type_)) {}

AiServiceApp::~AiServiceApp() {
  if (socket_lock_ >= 0) ::close(socket_lock_);
}

std::string AiServiceApp::log_name() const {
  if (config_.log_name && !config_.log_name->empty()) return *config_.log_name;
  return server_name_;
}

std::string AiServiceApp::version() const { return server_name_ + "-" + server_version_; }

void AiServiceApp::init_routes() {
  if (routes_initialised_) throw std::logic_error("AiServiceApp::init_routes called twice");
  routes_initialised_ = true;
  app_.add_route(HttpMethod::kGet, "/version", [this] {
    AppVersionResponse reply;
    reply.status = StatusEnum::SUCCESS;
    reply.version = version();
    return json_reply(200, reply);
  });
  init_custom_routes();
}

LogConfig AiServiceApp::get_log_config() const {
  LogConfig config;
  config.file = ai_service_common::utils::get_log_path(log_name());
  return config;
}

HttpServerConfig AiServiceApp::get_http_server_config() {
  auto runtime_config = std::make_unique<registry::ServerRuntimeConfig>(server_type_);
  runtime_config->set_pid(static_cast<std::int64_t>(::getpid()));
  HttpServerConfig options{get_log_config(), TcpAddress{}};
  if (config_.socket_type == IP_SOCKET) {
    runtime_config->set_socket_type(std::string(IP_SOCKET));
    runtime_config->set_ip_config(IpSocketData{config_.host, config_.port});
    options.address = TcpAddress{config_.host, config_.port};
  } else {
    const auto socket_path = registry::get_server_socket_path(server_type_);
    FileUtils::ensure_file_directory_exists(socket_path);
    // Held from before the probe on: no other server probes, removes or binds meanwhile.
    if (socket_lock_ < 0) socket_lock_ = lock_socket_path(socket_path);
    claim_socket_path(socket_path);
    runtime_config->set_socket_type(std::string(DOMAIN_SOCKET));
    runtime_config->set_domain_config(DomainSocketData{socket_path.string()});
    options.address = UnixSocketAddress{socket_path};
  }
  runtime_config->set_version(version());
  pending_runtime_record_ = std::move(runtime_config);
  return options;
}

RunOutcome AiServiceApp::run() {
  if (!routes_initialised_) throw std::logic_error("AiServiceApp::run called before init_routes");
  try {
    const auto options = get_http_server_config();
    logger_.info("Starting {} server by {}", server_type_, record::dump_compact(options.to_json()));
    return serve(options);
  } catch (const std::system_error& e) {  // file system errors included
    std::cout << "Failed to bind port: " << e.what() << std::endl;
  } catch (const ai_service_common::utils::FileNotFoundError& e) {
    std::cout << "Failed to bind port: " << e.what() << std::endl;
  } catch (const ai_service_common::utils::StateFileLoadError& e) {
    if (!unreadable_record(e)) throw;
    std::cout << "Failed to bind port: " << e.what() << std::endl;
  }
  return RunOutcome::FAILED_TO_LISTEN;
}

void AiServiceApp::publish_runtime_record() {
  auto runtime_config = std::move(pending_runtime_record_);
  if (runtime_config == nullptr) throw std::logic_error("AiServiceApp: no runtime record prepared");
  runtime_config->save();
  logger_.info("Server configuration: {}", record::dump_compact(record::to_json(runtime_config->config().value())));
}

RunOutcome AiServiceApp::serve(const HttpServerConfig& options) {
  apply_log_config(options.log_config);
  HttpServer server(app_);
  server.bind(options.address);
  // Only now does the record name an address this process serves: a start that failed to
  // bind leaves the record of the server that holds the address as it was.
  try {
    publish_runtime_record();
  } catch (...) {
    // Nothing may listen without a record: serve() returns at once after a stop and takes
    // the socket file it made with it.
    try {
      server.stop();
      server.serve();
    } catch (...) {
      // The record's error is the one to report.
    }
    throw;
  }
  // stop() reaches the server through running_ while it serves; a stop that came first
  // makes serve() return at once.
  struct Registration {
    AiServiceApp& app;
    Registration(AiServiceApp& owner, HttpServer& server) : app(owner) {
      std::lock_guard lock(app.running_mutex_);
      app.running_ = &server;
      if (app.stop_requested_) server.stop();
    }
    ~Registration() {
      std::lock_guard lock(app.running_mutex_);
      app.running_ = nullptr;
    }
  } registration(*this, server);
  ai_service_common::utils::named_logger("http_server")
      .info("Serving on {}", std::holds_alternative<TcpAddress>(options.address)
                                 ? "http://" + describe(options.address)
                                 : "unix socket " + describe(options.address));
  return server.serve() ? RunOutcome::STOPPED : RunOutcome::STOPPED_LEAVING_REQUESTS;
}

void AiServiceApp::stop() {
  std::lock_guard lock(running_mutex_);
  stop_requested_ = true;
  if (running_ != nullptr) running_->stop();
}

}  // namespace ai_service_server_base::server
