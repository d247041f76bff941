/*
 * Builds the JSON body that names one resource type, which the contexts give their base class at
 * construction.
 */
#include "ai_service/managers/context_manager/embedding_server_calls.h"

namespace ai_service::managers::context_manager {

ai_service_common::record::Json resource_request_body(ai_service_common::models::RequestType type) {
  return ai_service_common::record::to_json(ai_service_common::models::ResourceRequest{type});
}

}  // namespace ai_service::managers::context_manager
