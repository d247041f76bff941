/*
 * Binds the two server records to their files and implements the runtime record's setters. The
 * constructors choose folder and file name from the server name and leave reading to
 * ConfigWrapper; the setters change only the record in memory, so a caller has to call save() to
 * publish.
 */
#include "ai_service_common/server_registry/server_config.h"

#include "ai_service_common/utils/folders.h"

#include <utility>

namespace ai_service_common::server_registry {

ServerConfig::ServerConfig(std::string_view server_type)
    : ConfigWrapper(utils::get_service_config_dir(), std::string(server_type) + "-config.json") {}

// For "ocr-server" the file is ocr-server-runtime.json.
ServerRuntimeConfig::ServerRuntimeConfig(std::string_view server_type)
    : ConfigWrapper(utils::get_service_runtime_config_dir(), std::string(server_type) + "-runtime.json") {}

bool ServerRuntimeConfig::is_ip_socket() const { return socket_type() == models::server_config::IP_SOCKET; }

bool ServerRuntimeConfig::is_domain_socket() const { return socket_type() == models::server_config::DOMAIN_SOCKET; }

void ServerRuntimeConfig::set_ip_config(std::optional<IpSocketData> value) {
  // Leaves socket_type alone: a caller that switches the kind of socket sets both, and the address
  // of the other kind stays in the record.
  mutable_config().value().ip_config = std::move(value);
}

void ServerRuntimeConfig::set_domain_config(std::optional<DomainSocketData> value) {
  mutable_config().value().domain_config = std::move(value);
}

void ServerRuntimeConfig::set_socket_type(std::string value) {
  mutable_config().value().socket_type = std::move(value);
}

void ServerRuntimeConfig::set_pid(std::optional<std::int64_t> value) { mutable_config().value().pid = value; }

void ServerRuntimeConfig::set_version(std::optional<std::string> value) {
  mutable_config().value().version = std::move(value);
}

ServerConfig get_server_config(std::string_view server_type) { return ServerConfig(server_type); }

ServerRuntimeConfig get_server_runtime_config(std::string_view server_type) {
  return ServerRuntimeConfig(server_type);
}

}  // namespace ai_service_common::server_registry
