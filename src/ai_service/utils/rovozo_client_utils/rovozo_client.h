// The client of a Rovozo vector database's HTTP API (plain HTTP, one connection per
// request, a finite time-out): whether a collection exists, creating one, deleting points
// by a payload filter and upserting points, each waiting until the service has applied it.
//
//   GET    /collections/{name}/exists                  -> {"result": {"exists": bool}}
//   PUT    /collections/{name}                         body: the collection's settings
//   POST   /collections/{name}/points/delete?wait=true {"filter": {"must": [...]}}
//   PUT    /collections/{name}/points?wait=true        {"points": [...]}
//
// Collection names are percent-encoded into the path. Errors are std::runtime_error: no
// reply, or one above 64 MiB (socket_request_wrapper::HttpConnectionError), a status outside 2xx
// (HttpStatusError, the body kept), an existence reply of another shape.
//
// Thread safety: no mutable state; every request has its own client.
#pragma once

#include "ai_service_common/record/json.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace ai_service::utils::rovozo_client_utils {

class RovozoClient {
 public:
  static constexpr int kTimeoutSeconds = 60;

  RovozoClient(std::string host, int port);

  // "http://<host>:<port>".
  std::string base_url() const;

  bool collection_exists(const std::string& name) const;
  // `settings`: the body of the creation ({"vectors": ..., "hnsw_config": ..., ...}).
  void create_collection(const std::string& name, const ai_service_common::record::Json& settings) const;
  // Deletes every point whose payload field `key` holds exactly `value`.
  void delete_points_by_field(const std::string& name, const std::string& key, const std::string& value) const;
  // `points`: [{"id": ..., "vector": ..., "payload": ...}, ...], possibly empty.
  void upsert_points(const std::string& name, const ai_service_common::record::Json& points) const;

 private:
  ai_service_common::record::Json request(const std::string& method, const std::string& target,
                                          const std::optional<ai_service_common::record::Json>& body) const;

  std::string host_;
  int port_;
};

// A client of the service at `host`:`port`. Throws std::invalid_argument when either is
// absent or the port is outside 0 to 65535: no request could reach the service.
std::unique_ptr<RovozoClient> get_rovozo_client(const std::optional<std::string>& host,
                                                const std::optional<std::int64_t>& port);

}  // namespace ai_service::utils::rovozo_client_utils
