// The two files that describe a server, shared by every process of one installation through
// the service root folder:
//   <config folder>/<server name>-config.json    its listen configuration (ServerData)
//   <runtime folder>/<server name>-runtime.json  what it publishes once listening
//                                                (ServerRuntimeData)
//
// A holder reads its file at construction (a missing file leaves the record's defaults; a
// file that does not load makes the construction throw the loader's error) and again only
// at load(). Setters change the held record; only save() writes, replacing the whole file
// atomically, so a reader in another process sees the old or the new record, never a part.
//
// The accessors read the held record; they throw std::bad_optional_access after
// overwrite(std::nullopt).
//
// Thread safety: none of these operations locks; give each thread its own holder (the
// make-functions return a new one at every call).
#pragma once

#include "ai_service_common/models/server_config/server_data.h"
#include "ai_service_common/utils/config_wrapper.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace ai_service_common::server_registry {

using models::server_config::DomainSocketData;
using models::server_config::IpSocketData;
using models::server_config::ServerData;
using models::server_config::ServerRuntimeData;

// How a server is to listen. The service's command-line handler writes its own; the web
// application base reads it at start.
class ServerConfig : public utils::ConfigWrapper<ServerData> {
 public:
  explicit ServerConfig(std::string_view server_type);

  const std::string& socket_type() const { return config().value().socket_type; }
};

// What a started server publishes: socket kind, address, pid and version. The server writes
// it when it starts listening; every caller of the server reads it.
class ServerRuntimeConfig : public utils::ConfigWrapper<ServerRuntimeData> {
 public:
  explicit ServerRuntimeConfig(std::string_view server_type);

  bool is_ip_socket() const;
  bool is_domain_socket() const;

  const std::optional<IpSocketData>& ip_config() const { return config().value().ip_config; }
  void set_ip_config(std::optional<IpSocketData> value);
  const std::optional<DomainSocketData>& domain_config() const { return config().value().domain_config; }
  void set_domain_config(std::optional<DomainSocketData> value);
  const std::string& socket_type() const { return config().value().socket_type; }
  void set_socket_type(std::string value);
  const std::optional<std::int64_t>& pid() const { return config().value().pid; }
  void set_pid(std::optional<std::int64_t> value);
  const std::optional<std::string>& version() const { return config().value().version; }
  void set_version(std::optional<std::string> value);
};

// A new holder at every call, reading the file as it is now.
ServerConfig get_server_config(std::string_view server_type);
ServerRuntimeConfig get_server_runtime_config(std::string_view server_type);

}  // namespace ai_service_common::server_registry
