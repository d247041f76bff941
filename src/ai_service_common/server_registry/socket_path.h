// Where each server's Unix-domain socket lives: the per-user runtime folder of the service's
// group joined with the server's short socket name ("ai", "ocr", "cap", ...). A server name
// outside the short-name table is its own short name.
//
// Callers of a server take its address from its runtime record; only the server itself, when
// it starts listening, uses this rule.
//
// Thread safety: safe from any thread. The first call for a server name computes the path and
// remembers it for the process; later calls return the remembered path, even if the settings
// changed in between.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace ai_service_common::server_registry {

// The short socket name of a server name ("translation-server" -> "trs").
std::string_view get_server_socket_name(std::string_view server_type);

// The socket path of the server. Throws what finding the per-user runtime folder throws.
std::filesystem::path get_server_socket_path(std::string_view server_type);

}  // namespace ai_service_common::server_registry
