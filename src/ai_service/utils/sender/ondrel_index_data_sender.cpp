/*
 * Turns an index message into one POST over a Unix-domain socket and the reply's status into null
 * or an exception. set_content runs straight through: serialise, set up a client for this call,
 * send with send_capped, judge the status. A transport failure leaves from send_capped before
 * anything is logged here, while a reply with a status other than 200 is logged first and thrown
 * after.
 */
#include "ai_service/utils/sender/ondrel_index_data_sender.h"

#include "ai_service/utils/json_writer/spaced_json.h"
#include "ai_service/utils/logger/scheduler_logger.h"
#include "ai_service/utils/sender/capped_http.h"
#include "ai_service_common/exceptions/not_implemented_error.h"
#include "ai_service_common/utils/url_encoding.h"

#include <fmt/format.h>
#include <httplib.h>
#include <sys/socket.h>

#include <stdexcept>

namespace ai_service::utils::sender {

using ai_service_common::record::Json;

OndrelIndexDataSender::OndrelIndexDataSender(double timeout)
    : OndrelIndexDataSender(timeout, kUnixSocketPath, logger::get_scheduler_logger()) {}

OndrelIndexDataSender::OndrelIndexDataSender(double timeout, std::string unix_socket_path,
                                             ai_service_common::utils::Logger& log)
    : timeout_(timeout), unix_socket_path_(std::move(unix_socket_path)), log_(log) {}

Json OndrelIndexDataSender::set_content(const Json& message, const std::optional<std::string>& /*orla_id*/) {
  const std::string body = json_writer::dump_spaced(message, json_writer::Escaping::kAsciiOnly);
  httplib::Client client(unix_socket_path_);
  // Has to be set before sending: it makes the client connect to the constructor's argument as a
  // socket path instead of looking it up as a host name.
  client.set_address_family(AF_UNIX);
  client.set_keep_alive(false);
  // Each limit covers its own step, so a whole call can last longer than one of them.
  client.set_connection_timeout(kSaveTimeoutSeconds);
  client.set_read_timeout(kSaveTimeoutSeconds);
  client.set_write_timeout(kSaveTimeoutSeconds);
  // Over a Unix-domain socket the socket path stands where the host goes.
  const httplib::Headers headers{{"Host", ai_service_common::utils::escape_slashes(unix_socket_path_)}};
  // Serves only to name the request in errors. Escaping the slashes keeps the socket path apart
  // from the endpoint that follows it.
  const std::string url =
      fmt::format("http+unix://{}{}", ai_service_common::utils::escape_slashes(unix_socket_path_), kSaveEndpoint);
  const auto reply = send_capped(client, "POST", kSaveEndpoint, body, "application/json", url, headers);
  if (reply.status != 200) {
    // The reply's JSON when it is JSON, else its text: either way the status is reported.
    std::string details = reply.body;
    // When parsing throws, the assignment is not reached and `details` still holds the raw body.
    try {
      details = ai_service_common::record::parse_json(reply.body).dump();
    } catch (const ai_service_common::record::MalformedJsonError&) {
    }
    log_.error("Error details: {}", details);
    throw std::runtime_error(fmt::format("Failed to send data to Ondrel API: {}", reply.status));
  }
  log_.info("Successfully sent data to Ondrel API {}", kSaveEndpoint);
  return nullptr;
}

void OndrelIndexDataSender::download_thumbnail(const std::string&, const std::string&, const std::string&) {
  throw ai_service_common::exceptions::NotImplementedError("");
}

}  // namespace ai_service::utils::sender
