/*
 * Builds reply values and converts replies and recorded requests to and from JSON. success() and
 * error_envelope() go through json(), so the body's compact form is made in one place.
 * to_control_json() and from_control_json() are counterparts: a body travels as "json" when it
 * parses under the JSON content type, else as "text" with its type. from_control_json() checks a
 * member's type before converting it, and members left out keep the defaults of FakeReply.
 */
#include "tests/fakes/fake_reply.h"

#include <stdexcept>
#include <utility>

namespace ai_service::testing {

using ai_service_common::record::dump_compact;
using ai_service_common::record::parse_json;

FakeReply FakeReply::json(const Json& body, int status) {
  FakeReply reply;
  reply.status = status;
  reply.body = dump_compact(body);
  return reply;
}

FakeReply FakeReply::success(const Json& extra) {
  Json body = {{"status", "success"}, {"message", ""}, {"error_code", 0}};
  // A member of `extra` named like one of the three replaces its value: {"message": "x"} gives
  // message "x", with status and error_code unchanged.
  for (const auto& [key, value] : extra.items()) body[key] = value;
  return json(body);
}

FakeReply FakeReply::error_envelope(int status, const std::string& message, int error_code) {
  return json({{"status", "error"}, {"message", message}, {"error_code", error_code}}, status);
}

FakeReply FakeReply::text(std::string body, int status, std::string content_type) {
  FakeReply reply;
  reply.status = status;
  reply.body = std::move(body);
  reply.content_type = std::move(content_type);
  return reply;
}

FakeReply FakeReply::closed_connection() {
  FakeReply reply;
  reply.body = "{}";
  reply.close_connection = true;
  return reply;
}

FakeReply FakeReply::delayed(double seconds) const {
  FakeReply reply = *this;
  reply.delay_seconds = seconds;
  return reply;
}

Json FakeReply::to_control_json() const {
  Json control = {{"status", status}};
  bool as_json = content_type == "application/json";
  if (as_json) {
    try {
      // The parsed value travels, not the bytes, so the spacing of the body is lost on the way
      // back through from_control_json().
      control["json"] = parse_json(body);
    } catch (const ai_service_common::record::MalformedJsonError&) {
      // Broken JSON goes out as "text" together with its application/json type, which keeps the
      // body unchanged for the receiving side.
      as_json = false;
    }
  }
  if (!as_json) {
    control["text"] = body;
    control["content_type"] = content_type;
  }
  if (delay_seconds > 0) control["delay"] = delay_seconds;
  if (close_connection) control["close"] = true;
  return control;
}

FakeReply FakeReply::from_control_json(const Json& control) {
  if (!control.is_object()) throw std::invalid_argument("a reply must be a JSON object");
  FakeReply reply;
  if (control.contains("status")) {
    if (!control["status"].is_number_integer()) throw std::invalid_argument("\"status\" must be an integer");
    reply.status = control["status"].get<int>();
  }
  if (control.contains("json") && control.contains("text")) {
    throw std::invalid_argument("a reply has either \"json\" or \"text\", not both");
  }
  if (control.contains("json")) {
    reply.body = ai_service_common::record::dump_compact(control["json"]);
  } else if (control.contains("text")) {
    if (!control["text"].is_string()) throw std::invalid_argument("\"text\" must be a string");
    reply.body = control["text"].get<std::string>();
    // Must come before "content_type" is read below: text/plain is just the default for "text",
    // and an explicit type replaces it.
    reply.content_type = "text/plain";
  }
  if (control.contains("content_type")) {
    if (!control["content_type"].is_string()) throw std::invalid_argument("\"content_type\" must be a string");
    reply.content_type = control["content_type"].get<std::string>();
  }
  if (control.contains("delay")) {
    if (!control["delay"].is_number() || control["delay"].get<double>() < 0) {
      throw std::invalid_argument("\"delay\" must be a number of seconds, 0 or more");
    }
    reply.delay_seconds = control["delay"].get<double>();
  }
  if (control.contains("close")) {
    if (!control["close"].is_boolean()) throw std::invalid_argument("\"close\" must be true or false");
    reply.close_connection = control["close"].get<bool>();
  }
  return reply;
}

Json RecordedRequest::json() const { return parse_json(body); }

Json RecordedRequest::to_json() const {
  Json entry = {{"method", method}, {"path", path}, {"body", body}};
  if (!target.empty() && target != path) entry["target"] = target;
  return entry;
}

// at() throws when method, path or body is missing. A missing target becomes an empty string, so a
// request whose target equalled its path comes back with an empty one; content_type is not carried
// at all.
RecordedRequest RecordedRequest::from_json(const Json& entry) {
  return {entry.at("method").get<std::string>(), entry.at("path").get<std::string>(),
          entry.at("body").get<std::string>(), entry.value("target", std::string())};
}

}  // namespace ai_service::testing
