// The vector database's replies, read by the Rovozo client from a real loopback connection:
// the first byte of the input chooses the call (existence check, collection creation, point
// deletion, upsert), the rest is every byte of the HTTP reply, status line and headers
// included. Refusals are std::runtime_error (no complete reply, a status outside 2xx, an
// existence reply of another shape).
#include "ai_service/utils/rovozo_client_utils/rovozo_client.h"
#include "fuzz/fuzz_target.h"
#include "fuzz/support/reply_server.h"
#include "fuzz/support/scratch_folder.h"

#include <stdexcept>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using ai_service_common::record::Json;
  ai_service::fuzz::scratch_folder();
  if (size == 0) return 0;
  static auto& server = *new ai_service::fuzz::ReplyServer(ai_service::fuzz::http_request_complete);
  server.set_reply(ai_service::fuzz::as_text(data + 1, size - 1));
  const ai_service::utils::rovozo_client_utils::RovozoClient client("127.0.0.1", server.port());
  try {
    switch (data[0] % 4) {
      case 0:
        client.collection_exists("files");
        break;
      case 1:
        client.create_collection("files", Json{{"vectors", Json{{"size", 4}, {"distance", "Cosine"}}}});
        break;
      case 2:
        client.delete_points_by_field("files", "uuid", "a/b.txt");
        break;
      default:
        client.upsert_points("files",
                             Json::array({Json{{"id", 1}, {"vector", {0.5, 0.5}}, {"payload", Json::object()}}}));
        break;
    }
  } catch (const std::runtime_error&) {
  }
  return 0;
}
