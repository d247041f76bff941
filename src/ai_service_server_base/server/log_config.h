// The logging configuration that the HTTP server applies when it starts: the root of the
// logger hierarchy at INFO with one plain (non-rotating) file handler, so that every record
// that reaches the root (the server's own, and those every named logger passes up) is
// appended to the server's log file as "<time> - <logger> - <LEVEL> - <message>". Loggers
// that exist already keep working with their own handlers.
//
// Thread safety: apply_log_config may run while other threads log. Ownership: the root
// handler lives until the process ends or remove_log_config takes it away.
#pragma once

#include "ai_service_common/record/json.h"
#include "ai_service_common/utils/log_level.h"

#include <filesystem>
#include <string>

namespace ai_service_server_base::server {

inline constexpr const char* kRootLogFormat = "%(asctime)s - %(name)s - %(levelname)s - %(message)s";

struct LogConfig {
  std::string format = kRootLogFormat;
  ai_service_common::utils::LogLevel root_level = ai_service_common::utils::LogLevel::INFO;
  std::filesystem::path file;  // appended to, created when missing

  // The configuration in its layout form: {"version": 1, "disable_existing_loggers": false,
  // "formatters": {"default": {"format": ...}}, "handlers": {"file": {...}}, "root":
  // {"level": "INFO", "handlers": ["file"]}}.
  ai_service_common::record::Json to_json() const;
};

// Sets the root level and attaches the file handler to the root, unless the root already
// has a file handler for the same file. Throws std::runtime_error "Unable to configure
// handler 'file': <reason>" when the file cannot be opened; the root is then unchanged.
void apply_log_config(const LogConfig& config);

// Detaches the root file handler of `file` again (for tests that apply a configuration).
void remove_log_config(const std::filesystem::path& file);

}  // namespace ai_service_server_base::server
