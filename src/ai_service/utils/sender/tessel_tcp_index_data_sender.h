// The sender of the Tessel frontend: delivers one IndexDataList to the file server's TCP
// endpoint as one framed request and reads one framed reply, on a connection of its own.
//
// Frame (both directions): the body's length in bytes as an unsigned 64-bit little-endian
// integer, then the body, JSON text in UTF-8. The request body is
// {"type": "ai_content_parse_upsert", "data": <message>} with ", " and ": " separators and
// non-ASCII written as itself. The reply body, once trailing NUL and "x" bytes are cut,
// is parsed as JSON and returned as it is.
//
// Errors: no host or port, std::invalid_argument; connecting and sending, the socket's
// std::system_error; reading the reply, std::runtime_error "Error receiving data: ..." (a
// time-out or a broken connection) or "Unexpected error: ..." (the peer closed early, a
// reply length above kMaxReplyLength), each with the underlying error nested; a reply that
// is not JSON, record::MalformedJsonError. The socket is closed on every path.
//
// Thread safety: no mutable state; every call has its own socket.
#pragma once

#include "ai_service/utils/sender/data_sender.h"
#include "ai_service_common/utils/logger.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace ai_service::utils::sender {

enum class TesselDatabaseAction { AI_CONTENT_PARSE_UPSERT };

// "ai_content_parse_upsert".
std::string_view to_string(TesselDatabaseAction action);

class TesselTcpIndexDataSender : public DataSender {
 public:
  static constexpr std::size_t HEADER_LENGTH = 8;
  // A reply announcing more bytes than this is refused before its body is read.
  static constexpr std::uint64_t kMaxReplyLength = 64ull << 20;

  // Opens and checks nothing. `timeout` (seconds, fractions allowed) bounds each socket
  // step. `log` must outlive the sender (the service's main log by default).
  TesselTcpIndexDataSender(std::optional<std::string> ip, std::optional<std::int64_t> port, double timeout = 10);
  TesselTcpIndexDataSender(std::optional<std::string> ip, std::optional<std::int64_t> port, double timeout,
                           ai_service_common::utils::Logger& log);

  // Sends `message` (orla_id is not sent) and returns the decoded reply.
  ai_service_common::record::Json set_content(const ai_service_common::record::Json& message,
                                              const std::optional<std::string>& orla_id) override;
  // Always NotImplementedError without a message.
  void download_thumbnail(const std::string& uid, const std::string& orla_id, const std::string& output_path) override;

  // One whole exchange: the request {"type": action, "data": data}, its reply decoded.
  ai_service_common::record::Json send(TesselDatabaseAction action, const ai_service_common::record::Json& data) const;

  const std::optional<std::string>& ip() const noexcept { return ip_; }
  const std::optional<std::int64_t>& port() const noexcept { return port_; }
  double timeout() const noexcept { return timeout_; }

 private:
  std::optional<std::string> ip_;
  std::optional<std::int64_t> port_;
  double timeout_;
  ai_service_common::utils::Logger& log_;
};

// The request frame of `body`: its 8-byte little-endian length, then the body.
std::string tessel_frame(std::string_view body);

// The reply body with every trailing 0x00 and "x" byte cut, parsed as JSON.
ai_service_common::record::Json decode_tessel_reply(std::string_view body);

}  // namespace ai_service::utils::sender
