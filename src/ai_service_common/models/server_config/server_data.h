// How a server is to listen (ServerData, its "-config.json" file) and what a started server
// publishes about itself (ServerRuntimeData, its "-runtime.json" file), with the two address
// kinds a runtime record carries.
//
// Reading a record validates it: `socket_type` is exactly "ip" or "domain"; a socket path is
// stored resolved and absolute; a runtime record that gives the address of its own socket
// kind as null is refused. Assigning fields later runs no check.
//
// Thread safety: plain values. Reading a DomainSocketData resolves its path against the
// process's working folder at that moment.
#pragma once

#include "ai_service_common/record/record.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace ai_service_common::models::server_config {

inline constexpr std::string_view IP_SOCKET = "ip";
inline constexpr std::string_view DOMAIN_SOCKET = "domain";

// Refuses any socket type but "ip" and "domain" (letter case significant).
void check_socket_type(std::string& socket_type);

// The stored form of a socket path: made absolute against the working folder, symbolic links
// followed, "." and ".." removed; parts that do not exist yet are kept. Empty gives the
// working folder. Refuses a value that is not text.
record::Json validate_socket_path(const record::Json& raw);

struct IpSocketData {
  static constexpr std::string_view record_name = "IpSocketData";
  std::string host;
  std::int64_t port = 0;

  template <class Self, class V>
  static void fields(Self& self, V& v) {
    v("host", self.host, record::Required{});
    v("port", self.port, record::Required{});
  }
};

struct DomainSocketData {
  static constexpr std::string_view record_name = "DomainSocketData";
  std::string socket_path;

  template <class Self, class V>
  static void fields(Self& self, V& v) {
    v("socket_path", self.socket_path, record::Required{}, record::Before{validate_socket_path});
  }
};

struct ServerRuntimeData {
  static constexpr std::string_view record_name = "ServerRuntimeData";
  std::string socket_type = std::string(DOMAIN_SOCKET);
  std::optional<IpSocketData> ip_config;
  std::optional<DomainSocketData> domain_config;
  std::optional<std::int64_t> pid;
  std::optional<std::string> version;

  template <class Self, class V>
  static void fields(Self& self, V& v) {
    v("socket_type", self.socket_type, record::After{check_socket_type});
    v("ip_config", self.ip_config, record::Before{refuse_marked_null});
    v("domain_config", self.domain_config, record::Before{refuse_marked_null});
    v("pid", self.pid);
    v("version", self.version);
  }

  // The address of the record's own socket kind may be left out, but not given as null.
  // Which socket kind applies is only known from a sibling member, so the refusal is marked
  // on the raw document here and raised by the field's own check, at the field's location.
  static record::Json before_validate(const record::Json& raw);
  static record::Json refuse_marked_null(const record::Json& raw);
};

struct ServerData {
  static constexpr std::string_view record_name = "ServerData";
  std::string socket_type = std::string(DOMAIN_SOCKET);
  std::string host = "127.0.0.1";
  std::int64_t port = 7200;
  std::int64_t port_max = 7300;  // stored and written; read by no component
  std::optional<std::string> log_name;

  template <class Self, class V>
  static void fields(Self& self, V& v) {
    v("socket_type", self.socket_type, record::After{check_socket_type});
    v("host", self.host);
    v("port", self.port);
    v("port_max", self.port_max);
    v("log_name", self.log_name);
  }
};

}  // namespace ai_service_common::models::server_config
