/*
 * Delivers a message as one JSON request over a new TCP connection and returns the peer's parsed
 * JSON reply. The request is wrapped with its action name, logged, and sent behind a little-endian
 * length header; the reply carries the same kind of header, which is checked against a limit
 * before its body is read. Failures while reading the reply are rethrown as std::runtime_error
 * with the cause nested, whereas those of connecting and sending reach the caller unchanged. No
 * connection outlives a call.
 */
#include "ai_service/utils/sender/tessel_tcp_index_data_sender.h"

#include "ai_service/utils/json_writer/spaced_json.h"
#include "ai_service/utils/logger/scheduler_logger.h"
#include "ai_service/utils/sender/tcp_socket.h"
#include "ai_service_common/exceptions/not_implemented_error.h"

#include <fmt/format.h>

#include <algorithm>
#include <exception>
#include <stdexcept>
#include <system_error>

namespace ai_service::utils::sender {
namespace {

using ai_service_common::record::Json;

// Reads are made in pieces of at most this size, whatever the peer announced.
constexpr std::size_t kReadPiece = 64 * 1024;

// Thrown when the peer closes before the announced bytes are in.
class ConnectionClosedEarly : public std::runtime_error {
 public:
  ConnectionClosedEarly() : std::runtime_error("Connection closed before all data was received") {}
};

// Never asks for more than what is still due, so nothing beyond the frame is consumed. Full reads
// would fetch 150000 bytes as 65536, 65536 and 18928; shorter reads just take more rounds. Zero
// bytes return an empty string without touching the socket.
std::string recv_exact(TcpSocket& socket, std::uint64_t num_bytes) {
  std::string data;
  // The announced length is only a claim, so memory grows with the data that arrives instead of
  // being reserved up front.
  data.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(num_bytes, kReadPiece)));
  std::uint64_t remaining = num_bytes;
  char buffer[kReadPiece];
  while (remaining > 0) {
    const std::size_t got =
        socket.receive_some(buffer, static_cast<std::size_t>(std::min<std::uint64_t>(remaining, kReadPiece)));
    // At least one byte was asked for, so 0 can only mean that the peer has closed.
    if (got == 0) throw ConnectionClosedEarly();
    data.append(buffer, got);
    remaining -= got;
  }
  return data;
}

// The category is compared first because the numbers are errno values, which is how TcpSocket
// reports its failures.
bool is_receive_error(const std::system_error& error) {
  const int code = error.code().value();
  return error.code().category() == std::generic_category() &&
         (code == ETIMEDOUT || code == ECONNRESET || code == ECONNABORTED || code == EPIPE);
}

// The time-out applies to each single read, not to the reply as a whole.
std::string recv_all(TcpSocket& socket, double timeout) {
  try {
    socket.set_timeout(timeout);
    const std::string header = recv_exact(socket, TesselTcpIndexDataSender::HEADER_LENGTH);
    std::uint64_t length = 0;
    for (std::size_t i = 0; i < TesselTcpIndexDataSender::HEADER_LENGTH; ++i) {
      // Least significant byte first: 44, 1 and then zeros give 44 + 256 = 300. The cast to
      // unsigned char keeps bytes of 128 and above from being sign-extended where char is signed.
      length |= static_cast<std::uint64_t>(static_cast<unsigned char>(header[i])) << (8 * i);
    }
    // A length equal to the limit is still accepted. This exception is caught below and leaves as
    // a runtime_error.
    if (length > TesselTcpIndexDataSender::kMaxReplyLength) {
      throw std::length_error(fmt::format("the reply announces {} bytes, more than the limit of {}", length,
                                          TesselTcpIndexDataSender::kMaxReplyLength));
    }
    return recv_exact(socket, length);
  } catch (const std::system_error& error) {
    if (is_receive_error(error)) {
      // Nesting keeps the original error, with its code, reachable through std::rethrow_if_nested.
      std::throw_with_nested(std::runtime_error(fmt::format("Error receiving data: {}", error.what())));
    }
    std::throw_with_nested(std::runtime_error(fmt::format("Unexpected error: {}", error.what())));
  } catch (const std::exception& error) {
    // Early closure and an excessive length end up here. The system_error clause has to stay
    // first, since this one would catch it too.
    std::throw_with_nested(std::runtime_error(fmt::format("Unexpected error: {}", error.what())));
  }
}

}  // namespace

std::string_view to_string(TesselDatabaseAction action) {
  switch (action) {
    case TesselDatabaseAction::AI_CONTENT_PARSE_UPSERT:
      return "ai_content_parse_upsert";
  }
  // Reached only by a value that is not an enumerator.
  return "";
}

// The counterpart of the header decoding in recv_all: a body of 300 bytes starts with 44, 1 and
// zeros. The length counts the body without the header.
std::string tessel_frame(std::string_view body) {
  std::string frame(TesselTcpIndexDataSender::HEADER_LENGTH, '\0');
  const std::uint64_t length = body.size();
  for (std::size_t i = 0; i < TesselTcpIndexDataSender::HEADER_LENGTH; ++i) {
    frame[i] = static_cast<char>((length >> (8 * i)) & 0xFF);
  }
  frame.append(body);
  return frame;
}

// Trailing NUL and 'x' bytes are dropped in any mix before parsing. No JSON text ends in either,
// so the value itself loses nothing.
Json decode_tessel_reply(std::string_view body) {
  while (!body.empty() && (body.back() == '\0' || body.back() == 'x')) body.remove_suffix(1);
  return ai_service_common::record::parse_json(body);
}

TesselTcpIndexDataSender::TesselTcpIndexDataSender(std::optional<std::string> ip, std::optional<std::int64_t> port,
                                                   double timeout)
    : TesselTcpIndexDataSender(std::move(ip), port, timeout, logger::get_scheduler_logger()) {}

// An unset address is accepted here and only refused by send, so a sender can be built before the
// receiver is configured.
TesselTcpIndexDataSender::TesselTcpIndexDataSender(std::optional<std::string> ip, std::optional<std::int64_t> port,
                                                   double timeout, ai_service_common::utils::Logger& log)
    : ip_(std::move(ip)), port_(port), timeout_(timeout), log_(log) {}

Json TesselTcpIndexDataSender::set_content(const Json& message, const std::optional<std::string>& /*orla_id*/) {
  return send(TesselDatabaseAction::AI_CONTENT_PARSE_UPSERT, message);
}

void TesselTcpIndexDataSender::download_thumbnail(const std::string&, const std::string&, const std::string&) {
  throw ai_service_common::exceptions::NotImplementedError("");
}

Json TesselTcpIndexDataSender::send(TesselDatabaseAction action, const Json& data) const {
  Json request = Json::object();
  request["type"] = to_string(action);
  request["data"] = data;
  const std::string body = json_writer::dump_spaced(request, json_writer::Escaping::kRawUtf8);
  const std::string port_text = port_ ? std::to_string(*port_) : "None";
  // The attempt is logged first, so an unset address shows as None in the line before the
  // connection step fails on it.
  log_.info("Sending message to {}:{}: {}", ip_.value_or("None"), port_text, body);
  if (!ip_ || !port_) {
    // Nothing can be sent until the receiver's address is configured.
    throw std::invalid_argument(
        fmt::format("The file server's address is not set (host {}, port {})", ip_.value_or("None"), port_text));
  }
  // Checked in 64 bits, before the cast to int: 4294967376 could otherwise shrink to 80 and pass
  // as a valid port.
  if (*port_ < 0 || *port_ > 65535) throw std::invalid_argument(fmt::format("port out of range: {}", *port_));
  TcpSocket socket = TcpSocket::connect(*ip_, static_cast<int>(*port_), timeout_);
  socket.send_all(tessel_frame(body));
  const std::string reply = recv_all(socket, timeout_);
  return decode_tessel_reply(reply);
}

}  // namespace ai_service::utils::sender
