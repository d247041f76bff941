// What the three embedding-server contexts share: the body that acquires or releases one of
// the server's resources, and one computing call (a request checked before it is sent, its
// reply validated as the call's reply record).
//
// Thread safety: stateless; the client is thread-safe.
#pragma once

#include "ai_service/socket_request_wrapper/socket_request_wrapper.h"
#include "ai_service_common/models/embedding_task.h"
#include "ai_service_common/record/record.h"

#include <string_view>

namespace ai_service::managers::context_manager {

// {"request_type": "<type>"}: the acquire and release body of the resource of `type`.
ai_service_common::record::Json resource_request_body(ai_service_common::models::RequestType type);

// Checks `request` (an empty text is refused with "Texts should not be empty"; nothing is
// sent then), POSTs its JSON form to `route` with the default request settings and returns
// the reply validated as `Response`.
template <class Response>
Response post_embedding_request(socket_request_wrapper::SocketRequestsWrapper& client, std::string_view route,
                                const ai_service_common::models::EmbeddingTaskRequest& request) {
  namespace record = ai_service_common::record;
  const auto checked = record::validated(request);
  return record::from_json<Response>(client.post(route, record::to_json(checked)));
}

}  // namespace ai_service::managers::context_manager
