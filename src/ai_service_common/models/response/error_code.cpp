/*
 * Copies the name from the enum's compile-time table into an owned string.
 */
#include "ai_service_common/models/response/error_code.h"

namespace ai_service_common::models::response {

std::string to_str(ErrorCode code) { return std::string(record::enum_name(code)); }

}  // namespace ai_service_common::models::response
