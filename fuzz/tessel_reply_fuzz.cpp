// The Tessel receiver's reply, read by the sender's frame reader from a real loopback
// connection: the input is every byte the receiver sends back (the 8-byte length, then the
// body). Refusals are std::runtime_error (a short, oversized or broken frame; a body that
// is not JSON).
#include "ai_service/utils/sender/tessel_tcp_index_data_sender.h"
#include "fuzz/fuzz_target.h"
#include "fuzz/support/reply_server.h"
#include "fuzz/support/scratch_folder.h"

#include <stdexcept>

namespace {

bool frame_complete(std::string_view received) {
  if (received.size() < 8) return false;
  std::uint64_t length = 0;
  for (std::size_t i = 0; i < 8; ++i)
    length |= static_cast<std::uint64_t>(static_cast<unsigned char>(received[i])) << (8 * i);
  return received.size() - 8 >= length;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  ai_service::fuzz::scratch_folder();
  static auto& server = *new ai_service::fuzz::ReplyServer(frame_complete);
  server.set_reply(ai_service::fuzz::as_text(data, size));
  const ai_service::utils::sender::TesselTcpIndexDataSender sender("127.0.0.1", server.port(), 5);
  try {
    sender.send(ai_service::utils::sender::TesselDatabaseAction::AI_CONTENT_PARSE_UPSERT,
                ai_service_common::record::Json{{"files", ai_service_common::record::Json::array()}});
  } catch (const std::runtime_error&) {
  }
  return 0;
}
