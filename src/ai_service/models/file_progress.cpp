/*
 * Gives a progress status its text from the enumeration's table.
 */
#include "ai_service/models/file_progress.h"

namespace ai_service::models {

std::string_view to_string(FileProgressStatus status) { return ai_service_common::record::enum_value(status); }

}  // namespace ai_service::models
