#include "ai_service/managers/file_info_source.h"

#include "ai_service/exceptions/exceptions.h"
#include "ai_service/utils/logger/scheduler_logger.h"

#include <fmt/format.h>

namespace ai_service::managers {
namespace {

class UnavailableFileInfoSource final : public FileInfoSource {
 public:
  utils::quorva_file_manager::QuorvaFileData get_file_info(const models::FileTask& file) override {
    const std::string message =
        fmt::format("Failed to get file data for {} in {}", file.uuid, file.orla_id.value_or("None"));
    utils::logger::get_scheduler_logger().error("{}: this service has no client of the desktop client's file API",
                                                message);
    throw exceptions::FileIndexError(models::FileIndexStatus::API_GET_FILE_INFO_FAILED, message);
  }
};

}  // namespace

FileInfoSource& unavailable_file_info_source() {
  static FileInfoSource& source = *new UnavailableFileInfoSource();
  return source;
}

}  // namespace ai_service::managers
