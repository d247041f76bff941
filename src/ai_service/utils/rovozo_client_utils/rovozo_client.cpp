/*
 * Each public operation builds a path and, where needed, a JSON body, and hands both to request(),
 * which opens a connection for that one call and turns any status outside 200 to 299 into an
 * exception. Only collection_exists looks at the JSON that comes back; for the writing operations,
 * returning without an exception is the sign of success. get_rovozo_client checks the address
 * before it builds a client, while the constructor takes host and port as given.
 */
#include "ai_service/utils/rovozo_client_utils/rovozo_client.h"

#include "ai_service/socket_request_wrapper/http_errors.h"
#include "ai_service/utils/sender/capped_http.h"
#include "ai_service_common/utils/url_encoding.h"

#include <fmt/format.h>
#include <httplib.h>

#include <stdexcept>

namespace ai_service::utils::rovozo_client_utils {

using ai_service_common::record::Json;
using ai_service_common::utils::percent_encode;

RovozoClient::RovozoClient(std::string host, int port) : host_(std::move(host)), port_(port) {}

std::string RovozoClient::base_url() const { return fmt::format("http://{}:{}", host_, port_); }

Json RovozoClient::request(const std::string& method, const std::string& target,
                           const std::optional<Json>& body) const {
  httplib::Client client(host_, port_);
  client.set_keep_alive(false);
  // The callers have already percent-encoded the collection name, so the library has to send the
  // target as it stands.
  client.set_url_encode(false);
  client.set_connection_timeout(kTimeoutSeconds);
  client.set_read_timeout(kTimeoutSeconds);
  client.set_write_timeout(kTimeoutSeconds);
  const std::string url = base_url() + target;
  const auto result =
      utils::sender::send_capped(client, method, target, body ? ai_service_common::record::dump_compact(*body) : "",
                                 body ? "application/json" : "", url);
  if (result.status < 200 || result.status > 299) {
    throw socket_request_wrapper::HttpStatusError(result.status, url, result.body);
  }
  // An accepted request may have no body; the null returned here is no object, so the existence
  // check rejects it while the writing calls ignore it.
  if (result.body.empty()) return nullptr;
  try {
    return ai_service_common::record::parse_json(result.body);
  } catch (const ai_service_common::record::MalformedJsonError&) {
    return nullptr;  // only the existence check reads a reply, and it checks the shape
  }
}

bool RovozoClient::collection_exists(const std::string& name) const {
  const Json reply = request("GET", fmt::format("/collections/{}/exists", percent_encode(name)), std::nullopt);
  // The tests run from the outside in, so no level is indexed before it is known to be an object
  // holding the key. {"result": {"exists": "true"}} fails at the last test, because a string is
  // not a boolean.
  if (reply.is_object() && reply.contains("result") && reply["result"].is_object() &&
      reply["result"].contains("exists") && reply["result"]["exists"].is_boolean()) {
    return reply["result"]["exists"].get<bool>();
  }
  // Returning false here would tell the caller that the collection is missing when the reply did
  // not say so.
  throw std::runtime_error(fmt::format("Unexpected reply to the existence check of collection {}: {}", name,
                                       reply.dump()));
}

void RovozoClient::create_collection(const std::string& name, const Json& settings) const {
  request("PUT", fmt::format("/collections/{}", percent_encode(name)), settings);
}

void RovozoClient::delete_points_by_field(const std::string& name, const std::string& key,
                                          const std::string& value) const {
  // With key "doc" and value "7" the body becomes {"filter": {"must": [{"key": "doc", "match":
  // {"value": "7"}}]}}; the value is sent as a JSON string even when it looks like a number.
  Json condition = Json::object();
  condition["key"] = key;
  condition["match"] = Json{{"value", value}};
  Json body = Json::object();
  body["filter"] = Json{{"must", Json::array({condition})}};
  request("POST", fmt::format("/collections/{}/points/delete?wait=true", percent_encode(name)), body);
}

void RovozoClient::upsert_points(const std::string& name, const Json& points) const {
  request("PUT", fmt::format("/collections/{}/points?wait=true", percent_encode(name)), Json{{"points", points}});
}

std::unique_ptr<RovozoClient> get_rovozo_client(const std::optional<std::string>& host,
                                                const std::optional<std::int64_t>& port) {
  // The order matters: host and port are dereferenced only once known to be present, and the range
  // test comes before the narrowing to int below. Port 0 passes.
  if (!host || host->empty() || !port || *port < 0 || *port > 65535) {
    throw std::invalid_argument(fmt::format("The Rovozo service's address is not set (host {}, port {})",
                                            host.value_or("None"), port ? std::to_string(*port) : "None"));
  }
  return std::make_unique<RovozoClient>(*host, static_cast<int>(*port));
}

}  // namespace ai_service::utils::rovozo_client_utils
