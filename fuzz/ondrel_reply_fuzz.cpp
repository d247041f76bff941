// The Ondrel daemon's reply to a delivery, read by the sender from a real Unix-domain socket:
// the input is every byte of the HTTP reply, status line and headers included. Refusals are
// std::runtime_error (no complete reply, a status other than 200).
#include "ai_service/utils/logger/scheduler_logger.h"
#include "ai_service/utils/sender/ondrel_index_data_sender.h"
#include "fuzz/fuzz_target.h"
#include "fuzz/support/reply_server.h"
#include "fuzz/support/scratch_folder.h"

#include <stdexcept>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto socket_path = ai_service::fuzz::scratch_folder() / "daemon.sock";
  static auto& server = *new ai_service::fuzz::ReplyServer(ai_service::fuzz::http_request_complete, socket_path);
  server.set_reply(ai_service::fuzz::as_text(data, size));
  ai_service::utils::sender::OndrelIndexDataSender sender(10, socket_path.string(),
                                                          ai_service::utils::logger::get_scheduler_logger());
  try {
    sender.set_content(ai_service_common::record::Json{{"files", ai_service_common::record::Json::array()}},
                       std::nullopt);
  } catch (const std::runtime_error&) {
  }
  return 0;
}
