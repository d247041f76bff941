#include "ai_service_server_base/server/log_config.h"

#include "ai_service_common/utils/logger.h"

#include <memory>
#include <stdexcept>

namespace ai_service_server_base::server {
namespace {

using ai_service_common::record::Json;
using ai_service_common::utils::FileHandler;
using ai_service_common::utils::LogFormatter;
using ai_service_common::utils::LogHandler;
using ai_service_common::utils::LogLevel;
using ai_service_common::utils::root_logger;

std::shared_ptr<LogHandler> root_file_handler(const std::filesystem::path& file) {
  std::error_code ec;
  for (auto& handler : root_logger().handlers()) {
    const auto* file_handler = dynamic_cast<const FileHandler*>(handler.get());
    if (file_handler != nullptr && std::filesystem::equivalent(file_handler->path(), file, ec)) return handler;
  }
  return nullptr;
}

}  // namespace

Json LogConfig::to_json() const {
  Json handler = Json::object();
  handler["class"] = "FileHandler";
  handler["formatter"] = "default";
  handler["filename"] = file.string();
  Json out = Json::object();
  out["version"] = 1;
  out["disable_existing_loggers"] = false;
  out["formatters"] = Json{{"default", Json{{"format", format}}}};
  out["handlers"] = Json{{"file", handler}};
  out["root"] = Json{{"level", std::string(level_name(root_level))}, {"handlers", Json::array({"file"})}};
  return out;
}

void apply_log_config(const LogConfig& config) {
  std::shared_ptr<LogHandler> handler;
  if (!root_file_handler(config.file)) {
    try {
      handler = std::make_shared<FileHandler>(config.file, LogLevel::NOTSET, LogFormatter(config.format));
    } catch (const std::exception& e) {
      throw std::runtime_error(std::string("Unable to configure handler 'file': ") + e.what());
    }
  }
  root_logger().set_level(config.root_level);
  if (handler) root_logger().add_handler(std::move(handler));
}

void remove_log_config(const std::filesystem::path& file) {
  if (auto handler = root_file_handler(file)) root_logger().remove_handler(handler);
}

}  // namespace ai_service_server_base::server
