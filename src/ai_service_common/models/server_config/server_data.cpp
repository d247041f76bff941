#include "ai_service_common/models/server_config/server_data.h"

#include <filesystem>

namespace ai_service_common::models::server_config {

namespace {

namespace fs = std::filesystem;
using record::FieldError;
using record::Json;

// A member value no service file carries: an object whose one key starts with a control
// character.
constexpr const char* kRefusalKey = "\x01refused-null";

Json refusal(const char* message) { return Json{{kRefusalKey, message}}; }

}  // namespace

void check_socket_type(std::string& socket_type) {
  if (socket_type != IP_SOCKET && socket_type != DOMAIN_SOCKET) {
    throw FieldError("Input should be 'ip' or 'domain'", "literal_error");
  }
}

Json validate_socket_path(const Json& raw) {
  if (!raw.is_string()) throw FieldError("Input should be a valid string", "string_type");
  fs::path resolved = fs::weakly_canonical(fs::current_path() / raw.get<std::string>());
  // A path to a folder that does not exist yet may keep its trailing separator.
  if (!resolved.has_filename() && resolved.has_relative_path()) resolved = resolved.parent_path();
  return resolved.native();
}

Json ServerRuntimeData::before_validate(const Json& raw) {
  if (!raw.is_object()) return raw;
  std::string socket_type(DOMAIN_SOCKET);
  if (auto it = raw.find("socket_type"); it != raw.end()) {
    // A socket type that fails its own check leaves the address checks nothing to go by.
    if (!it->is_string()) return raw;
    socket_type = it->get<std::string>();
  }
  Json prepared = raw;
  auto mark = [&](const char* key, std::string_view kind, const char* message) {
    if (socket_type == kind && raw.contains(key) && raw.at(key).is_null()) prepared[key] = refusal(message);
  };
  mark("ip_config", IP_SOCKET, "IP socket requires ip_config to be set.");
  mark("domain_config", DOMAIN_SOCKET, "Domain socket requires domain_config to be set.");
  return prepared;
}

Json ServerRuntimeData::refuse_marked_null(const Json& raw) {
  if (raw.is_object() && raw.size() == 1 && raw.contains(kRefusalKey)) {
    throw FieldError(raw.at(kRefusalKey).get<std::string>());
  }
  return raw;
}

}  // namespace ai_service_common::models::server_config
