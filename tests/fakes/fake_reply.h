// What a fake peer answers to one request, and what it records of each request it gets.
//
// A FakeReply is a plain value: a status, a body sent byte for byte, and two misbehaviours
// (a delay before answering, and a connection that breaks off before the body). Its JSON
// control form is what a test posts to a fake program's control routes or puts in a script
// file (see tests/fakes/README.md).
//
// Thread safety: plain values.
#pragma once

#include "ai_service_common/record/json.h"

#include <string>

namespace ai_service::testing {

using Json = ai_service_common::record::Json;

struct FakeReply {
  int status = 200;
  std::string body;
  std::string content_type = "application/json";
  // Real seconds to wait before answering; a stopping server cuts the wait short.
  double delay_seconds = 0;
  // Send the reply's head, then close the connection instead of sending the body: the
  // client sees a broken reply (a read error), never a complete one.
  bool close_connection = false;

  // A JSON body in the compact form of HTTP replies.
  static FakeReply json(const Json& body, int status = 200);
  // The reply envelope {"status": "success", "message": "", "error_code": 0} plus `extra`'s
  // members after those three.
  static FakeReply success(const Json& extra = Json::object());
  // The reply envelope of a refusal: {"status": "error", "message": ..., "error_code": ...}.
  static FakeReply error_envelope(int status, const std::string& message, int error_code);
  // A body that is sent as is (not JSON, or deliberately broken JSON).
  static FakeReply text(std::string body, int status = 200, std::string content_type = "text/plain");
  // A reply whose connection breaks off (see close_connection).
  static FakeReply closed_connection();

  // This reply, sent after `seconds` of real time.
  FakeReply delayed(double seconds) const;

  // Control form: {"status": 200, "json": {...}} or {"status": 500, "text": "...",
  // "content_type": "text/plain"}, optionally with "delay" (seconds) and "close" (true).
  Json to_control_json() const;
  // Reads the control form; throws std::invalid_argument naming what is wrong.
  static FakeReply from_control_json(const Json& control);
};

// One request as the fake received it.
struct RecordedRequest {
  std::string method;
  std::string path;          // without the query
  std::string body;          // the bytes as received
  std::string target;        // the raw request target, query included (fake peers only)
  std::string content_type;  // the Content-Type header (fake peers only)

  // The body parsed as JSON; throws ai_service_common::record::MalformedJsonError when the
  // body is not JSON.
  Json json() const;
  // {"method": ..., "path": ..., "body": ...}, the form of the request log, with "target"
  // after those when the raw target differs from the path (a query, an escape).
  Json to_json() const;
  static RecordedRequest from_json(const Json& entry);
};

}  // namespace ai_service::testing
