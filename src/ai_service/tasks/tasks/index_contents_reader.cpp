/*
 * Loads index contents through the generic record loader, which keeps the file utilities out of
 * the template's header.
 */
#include "ai_service/tasks/tasks/index_contents_reader.h"

#include "ai_service_common/utils/file_utils.h"

namespace ai_service::tasks::tasks {

models::IndexContents load_index_contents(const std::filesystem::path& path) {
  return ai_service_common::utils::FileUtils::load_record_object<models::IndexContents>(path);
}

}  // namespace ai_service::tasks::tasks
