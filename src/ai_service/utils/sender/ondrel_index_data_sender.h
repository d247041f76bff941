// The sender of the Ondrel frontend: delivers one IndexDataList to the Ondrel daemon by one
// HTTP POST "/v1/embeddings/save" over its Unix-domain socket, JSON body (", " and ": "
// separators, ASCII only), 300 s for each socket step. Only status 200 is a success.
//
// Errors: no reply (no socket, nobody listening, a time-out, a reply above 64 MiB), the HTTP
// client's failure as socket_request_wrapper::HttpConnectionError, logged nowhere; any other status,
// std::runtime_error "Failed to send data to Ondrel API: <status>" after the error line
// "Error details: <reply body>" (its JSON, or its text when it is not JSON).
//
// Thread safety: no mutable state; every call has its own client and connection.
#pragma once

#include "ai_service/utils/sender/data_sender.h"
#include "ai_service_common/utils/logger.h"

#include <string>

namespace ai_service::utils::sender {

class OndrelIndexDataSender : public DataSender {
 public:
  static constexpr const char* kUnixSocketPath = "/run/ondrel/semantic_searchd.sock";
  static constexpr const char* kSaveEndpoint = "/v1/embeddings/save";
  static constexpr int kSaveTimeoutSeconds = 300;

  // `timeout` is kept but not used by the save request. `unix_socket_path` replaces the
  // daemon's fixed socket in tests only. `log` must outlive the sender.
  explicit OndrelIndexDataSender(double timeout = 10);
  OndrelIndexDataSender(double timeout, std::string unix_socket_path, ai_service_common::utils::Logger& log);

  // Posts `message`; orla_id is not sent. Returns null.
  ai_service_common::record::Json set_content(const ai_service_common::record::Json& message,
                                              const std::optional<std::string>& orla_id) override;
  // Always NotImplementedError without a message.
  void download_thumbnail(const std::string& uid, const std::string& orla_id, const std::string& output_path) override;

  const std::string& unix_socket_path() const noexcept { return unix_socket_path_; }
  double timeout() const noexcept { return timeout_; }

 private:
  double timeout_;
  std::string unix_socket_path_;
  ai_service_common::utils::Logger& log_;
};

}  // namespace ai_service::utils::sender
