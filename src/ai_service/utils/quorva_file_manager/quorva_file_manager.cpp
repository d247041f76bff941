/*
 * Turns each call of the manager into one HTTPS request to the desktop client, and the reply into
 * a value or a typed failure. File requests are form posts to /file, a thumbnail is a GET with its
 * own query, and index content is a JSON post to /node; each goes through a Channel made for that
 * call, which settles how the certificate is checked before it sends. Replies to file requests are
 * parsed and validated as records, while a thumbnail's body is stored as it came. Document
 * requests handle errors on their own path, because two error codes of the client become statuses
 * of their own.
 */
#include "ai_service/utils/quorva_file_manager/quorva_file_manager.h"

#include "ai_service/config/settings.h"
#include "ai_service/exceptions/exceptions.h"
#include "ai_service/socket_request_wrapper/http_errors.h"
#include "ai_service/utils/json_writer/spaced_json.h"
#include "ai_service/utils/logger/scheduler_logger.h"
#include "ai_service/utils/sender/capped_http.h"
#include "ai_service_common/record/record.h"
#include "ai_service_common/utils/file_utils.h"
#include "ai_service_common/utils/url_encoding.h"

#include <fmt/format.h>
#include <httplib.h>

#include <exception>
#include <optional>
#include <stdexcept>
#include <utility>
#include <vector>

namespace ai_service::utils::quorva_file_manager {
namespace {

using ai_service_common::record::Json;
using ai_service_common::record::parse_json;
using exceptions::FileIndexError;
using models::FileIndexStatus;
using socket_request_wrapper::HttpConnectionError;
using socket_request_wrapper::HttpStatusError;

std::string none_or(const std::optional<std::string>& text) { return text.value_or("None"); }

// A JSON value as the desktop client's error fields are written into messages: a text as
// itself, null as "None", anything else as its JSON text.
std::string value_text(const Json& value) {
  // Text is returned before dump() is reached, which would put it in quotes: a code sent as the
  // text "1002" is logged as 1002.
  if (value.is_string()) return value.get<std::string>();
  if (value.is_null()) return "None";
  return value.dump();
}

// The type test runs first, so the conversion only sees a number. Comparing as doubles lets 1001
// and 1001.0 both match 1001, while the text "1001" does not.
bool is_code(const Json& code, std::int64_t expected) {
  return code.is_number() && !code.is_boolean() && code.get<double>() == static_cast<double>(expected);
}

// Why the certificate check failed, for operators, when it did: which trust anchor was used
// and the setting that names another. Nothing for other failures.
std::optional<std::string> certificate_failure_reason(const std::string& client_reason,
                                                      const std::optional<std::string>& ca_file) {
  const std::string hint = "; set QUORVA_CA_FILE to the PEM file of the CA that issued the desktop client's certificate";
  // The error arrives as text, so this matches only while the reason is exactly httplib's own
  // wording for it. A reason that differs ends in nullopt, and the caller passes the first error
  // on unchanged.
  if (client_reason == httplib::to_string(httplib::Error::SSLServerVerification)) {
    const std::string anchor = ca_file ? "the CA file " + *ca_file + " named by QUORVA_CA_FILE"
                                       : "the system trust store (QUORVA_CA_FILE is not set)";
    return client_reason + ": the desktop client's certificate was not trusted by " + anchor + hint;
  }
  // This case needs a configured CA file, since the message names it.
  if (ca_file && client_reason == httplib::to_string(httplib::Error::SSLLoadingCerts)) {
    return client_reason + ": the CA file " + *ca_file + " named by QUORVA_CA_FILE could not be loaded" + hint;
  }
  return std::nullopt;
}

// One HTTPS request to the desktop client, verified against the configured trust anchor.
class Channel {
 public:
  Channel(const std::string& host, int port, std::string base_url) : client_(host, port), base_url_(std::move(base_url)) {
    client_.enable_server_certificate_verification(true);
    // An empty setting counts as unset: ca_file_ stays without a value, the client keeps its
    // default trust store, and a failure is worded for the system store.
    if (const auto ca_file = config::get_common_settings()->quorva_ca_file; ca_file && !ca_file->empty()) {
      client_.set_ca_cert_path(*ca_file);
      ca_file_ = *ca_file;
    }
    client_.set_keep_alive(false);
    // The target is sent as the caller built it, so callers must encode the values in it
    // themselves, as download_thumbnail does.
    client_.set_url_encode(false);
    // These limits apply separately to connecting, reading and writing. They do not bound the
    // whole call: a reply that keeps arriving in pieces may take longer than 180 s.
    client_.set_connection_timeout(QUORVA_API_TIMEOUT);
    client_.set_read_timeout(QUORVA_API_TIMEOUT);
    client_.set_write_timeout(QUORVA_API_TIMEOUT);
  }

  // The body of the reply to `method` `target` (with `body` of `content_type` when given).
  // Throws HttpConnectionError without a complete reply (a reply body above 64 MiB
  // included), HttpStatusError for status 400 to 599; `reply_body` keeps the body of any
  // reply that came.
  std::string send(const std::string& method, const std::string& target, const std::string& body,
                   const std::string& content_type, std::optional<std::string>& reply_body) {
    const std::string url = base_url_ + target;
    sender::HttpReply reply;
    try {
      reply = sender::send_capped(client_, method, target, body, content_type, url);
    } catch (const HttpConnectionError& error) {
      auto reason = certificate_failure_reason(error.reason(), ca_file_);
      // With nothing to add, the bare throw passes on the same exception object. Otherwise a new
      // one with the same method and URL carries the longer reason.
      if (!reason) throw;
      throw HttpConnectionError(method, url, std::move(*reason));
    }
    // Must come before the status check, or a 404 would leave the caller no body to log. It is a
    // copy because the lines below still need the body.
    reply_body = reply.body;
    if (reply.status >= 400 && reply.status <= 599) throw HttpStatusError(reply.status, url, reply.body);
    return std::move(reply.body);
  }

 private:
  httplib::SSLClient client_;
  std::string base_url_;
  // Holds the path this channel was set up with, so a failure names the file in use even if the
  // setting has changed since.
  std::optional<std::string> ca_file_;
};

// Ends a failed call, inside its handler: `message` as the error line, the reply body as a
// second one when a reply came (both with the trace), then the FileIndexError with the
// failure nested.
[[noreturn]] void fail_call(ai_service_common::utils::Logger& log, const std::optional<std::string>& reply_body,
                            FileIndexStatus status, const std::string& message) {
  log.exception("{}", message);
  // Tests for a reply, not for text in it: a reply with an empty body still gives a second line.
  if (reply_body) log.exception("{}", *reply_body);
  // The exception now being handled becomes the cause. Outside a catch block there would be none
  // to nest, and std::rethrow_if_nested on the result would end the program.
  std::throw_with_nested(FileIndexError(status, message));
}

// Sends the file request of `method` and returns the reply body (see Channel::send).
std::string send_file_request(const std::string& host, int port, const std::string& url, const std::string& method,
                              const std::optional<std::string>& orla_id, const std::string& uid,
                              std::optional<std::string>& reply_body) {
  // The order here is the order in the form body. The colon in "id:" is encoded along with the
  // uid, so u1 is sent as path=id%3Au1.
  std::vector<std::pair<std::string, std::string>> fields{
      {"api", "KEST.Quorva.Files"}, {"method", method}, {"version", "1"}, {"path", "id:" + uid}};
  // An absent orla_id leaves the field out, while an empty one is sent as "orla_id=".
  if (orla_id) fields.emplace_back("orla_id", *orla_id);
  return Channel(host, port, url)
      .send("POST", "/file", ai_service_common::utils::form_encode(fields), "application/x-www-form-urlencoded",
            reply_body);
}

// The reply object validated as `Record`, whose `success` must be true: else
// std::runtime_error "<operation> API returned success=False: <reply>".
template <class Record>
Record successful_reply(const std::string& body, std::string_view operation) {
  // The parsed object is kept beside the record because the error text quotes it whole, including
  // members such as "error" that the record drops.
  const Json object = parse_json(body);
  // Validation runs before the success check. A refusal without "data" therefore fails here as an
  // invalid record, and only one with valid data reaches the success=False message.
  auto record = ai_service_common::record::from_json<Record>(object);
  if (!record.success) throw std::runtime_error(fmt::format("{} API returned success=False: {}", operation, object.dump()));
  return record;
}

}  // namespace

QuorvaFileManager::QuorvaFileManager() : QuorvaFileManager(kQuorvaApiHost, kQuorvaApiPort, logger::get_scheduler_logger()) {}

// The URL is built from the members, since the host parameter has been moved from by then. This
// relies on host_ and port_ being declared before url_ in the class.
QuorvaFileManager::QuorvaFileManager(std::string host, int port, ai_service_common::utils::Logger& log)
    : host_(std::move(host)), port_(port), url_(fmt::format("https://{}:{}", host_, port_)), log_(log) {}

QuorvaFileData QuorvaFileManager::get_file_info(const models::FileTask& file) const {
  return get_file(file.orla_id, file.uuid).data;
}

QuorvaFileResponse QuorvaFileManager::get_file(const std::optional<std::string>& orla_id, const std::string& uid) const {
  // Declared outside the try block so that the handler can still see whether a reply came before
  // the failure.
  std::optional<std::string> reply_body;
  try {
    return successful_reply<QuorvaFileResponse>(send_file_request(host_, port_, url_, "get", orla_id, uid, reply_body),
                                                "_get_file");
  } catch (const std::exception&) {
    fail_call(log_, reply_body, FileIndexStatus::API_GET_FILE_INFO_FAILED,
              fmt::format("Failed to get file data for {} in {}", uid, none_or(orla_id)));
  }
}

std::string QuorvaFileManager::get_document_path(const models::FileTask& file) const {
  return get_document_path_reply(file.orla_id, file.uuid).data.output_folder;
}

// Works in three steps: fetch and parse, then look for a refusal, then validate the record. The
// refusal check precedes validation so that a reply with an error code but no data still gets its
// own status.
QuorvaDocumentPathResponse QuorvaFileManager::get_document_path_reply(const std::optional<std::string>& orla_id,
                                                                      const std::string& uid) const {
  const std::string unexpected = fmt::format("Unexpected response format for file {}, {}", uid, none_or(orla_id));
  Json object;
  try {
    std::optional<std::string> reply_body;
    object = parse_json(send_file_request(host_, port_, url_, "parse_office_file", orla_id, uid, reply_body));
  } catch (const std::exception& error) {
    // Logs one line that includes the cause's text; the reply body gets no line of its own here,
    // unlike in fail_call.
    log_.exception("Request/JSON error for {} on {}: {}", uid, none_or(orla_id), error.what());
    std::throw_with_nested(FileIndexError(
        FileIndexStatus::API_GET_DOCUMENT_PATH_FAILED,
        fmt::format("Failed to fetch or parse JSON for file {}, {}", uid, none_or(orla_id))));
  }

  // The refusal check reads members of the reply and of its error object: a reply of
  // another shape is refused as such instead of failing on a member it does not have.
  const auto refuse_shape = [&] {
    log_.error("Validation failed for {} on {}: the reply or its \"error\" is not a JSON object: {}", uid,
               none_or(orla_id), object.dump());
    throw FileIndexError(FileIndexStatus::API_GET_DOCUMENT_PATH_FAILED, unexpected);
  };
  // refuse_shape always throws, so the code below can take the reply to be an object.
  if (!object.is_object()) refuse_shape();
  const auto success = object.find("success");
  // Only a JSON true passes. A missing member or the text "true" is handled as a refusal, even
  // when valid data comes with it.
  if (success == object.end() || *success != Json(true)) {
    const Json* error = object.contains("error") ? &object["error"] : nullptr;
    // A missing "error" is allowed and read as an empty object, but one that is present must be an
    // object, so "error": null is refused for its shape.
    if (error != nullptr && !error->is_object()) refuse_shape();
    const Json empty = Json::object();
    const Json& details = error != nullptr ? *error : empty;
    // Presence is checked first, since members are read through a const reference, which cannot
    // add a missing one.
    const Json code = details.contains("code") ? details["code"] : Json(nullptr);
    const std::string message = details.contains("message") ? value_text(details["message"]) : "<no message>";
    log_.error("API error {} for {} on {}: {}", value_text(code), uid, none_or(orla_id), message);
    // For code 1001 with message "locked", the line above logs "API error 1001 for u1 on o1:
    // locked" and this branch gives FILE_IS_ENCRYPTED. Code 7 matches neither test and ends in the
    // general status.
    if (is_code(code, QUORVA_ERROR_FILE_ENCRYPTED)) {
      throw FileIndexError(FileIndexStatus::FILE_IS_ENCRYPTED, fmt::format("File {} is encrypted", uid));
    }
    if (is_code(code, QUORVA_ERROR_FILE_TOO_LARGE)) {
      throw FileIndexError(FileIndexStatus::FILE_IS_TOO_LARGE, fmt::format("File {} is too large", uid));
    }
    throw FileIndexError(FileIndexStatus::API_GET_DOCUMENT_PATH_FAILED,
                         fmt::format("API returned error {}: {}", value_text(code), message));
  }

  try {
    // The success member is known to be true here, so only the data part can still fail
    // validation.
    return ai_service_common::record::from_json<QuorvaDocumentPathResponse>(object);
  } catch (const std::exception& validation) {
    log_.exception("Validation failed for {} on {}: {}", uid, none_or(orla_id), validation.what());
    std::throw_with_nested(FileIndexError(FileIndexStatus::API_GET_DOCUMENT_PATH_FAILED, unexpected));
  }
}

std::string QuorvaFileManager::get_plain_text_path(const models::FileTask& file) const {
  return get_plain_text_path_reply(file.orla_id, file.uuid).data.output_folder;
}

// The client's error codes are not examined here: a refusal with code 1001 ends in the same status
// as a lost connection.
QuorvaPlainTextPathResponse QuorvaFileManager::get_plain_text_path_reply(const std::optional<std::string>& orla_id,
                                                                         const std::string& uid) const {
  std::optional<std::string> reply_body;
  try {
    return successful_reply<QuorvaPlainTextPathResponse>(
        send_file_request(host_, port_, url_, "convert_text_file_to_utf8", orla_id, uid, reply_body),
        "_get_plain_text_path");
  } catch (const std::exception&) {
    fail_call(log_, reply_body, FileIndexStatus::API_GET_PLAIN_TEXT_PATH_FAILED,
              fmt::format("Failed to get plain text path for {} in {}", uid, none_or(orla_id)));
  }
}

void QuorvaFileManager::download_thumbnail(const std::string& uid, const std::string& orla_id,
                                           const std::string& output_path) const {
  using ai_service_common::utils::percent_encode;
  // Both values are percent-encoded, so neither can add or change a query parameter.
  const std::string target = fmt::format(
      "/file?api=KEST.Quorva.Files&method=get_thumbnail&version=1&orla_id={}&path=id:{}&save_generated=false&size=xlarge",
      percent_encode(orla_id), percent_encode(uid));
  std::string image;
  std::optional<std::string> reply_body;
  try {
    image = Channel(host_, port_, url_).send("GET", target, "", "", reply_body);
  } catch (const std::exception&) {
    fail_call(log_, reply_body, FileIndexStatus::API_GET_THUMBNAIL_FAILED,
              fmt::format("Failed to get thumbnail for {} in {}", uid, orla_id));
  }
  // Outside the try block, so a storage error reaches the caller as it is, and nothing is written
  // unless the fetch succeeded.
  ai_service_common::utils::FileUtils::save_binary_file(output_path, image);
}

void QuorvaFileManager::set_content(const std::optional<std::string>& orla_id, const Json& content_data) const {
  // Both argument checks come before the try block, so these errors are neither logged nor turned
  // into a FileIndexError, and no request is made. An empty orla_id passes.
  if (!orla_id) throw std::invalid_argument("orla_id is required for set content");
  if (!content_data.is_object() || !content_data.contains("files")) throw std::out_of_range("files");
  Json body = Json::object();
  body["api"] = "KEST.Quorva.Node";
  body["method"] = "set_content";
  body["version"] = 1;
  body["orla_id"] = *orla_id;
  // Only "files" is taken over; other members of the content are not sent.
  body["files"] = content_data["files"];
  const std::string text = json_writer::dump_spaced(body, json_writer::Escaping::kAsciiOnly);

  std::optional<std::string> reply_body;
  try {
    // The returned body is not looked at, so delivery is judged by the connection and the status
    // alone.
    Channel(host_, port_, url_).send("POST", "/node", text, "application/json", reply_body);
  } catch (const std::exception&) {
    fail_call(log_, reply_body, FileIndexStatus::API_SET_CONTENT_FAILED,
              fmt::format("Failed to set content for {}", *orla_id));
  }
}

}  // namespace ai_service::utils::quorva_file_manager
