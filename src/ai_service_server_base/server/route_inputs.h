// The validated inputs a route handler declares by the types of its parameters.
//
//   app.add_route(HttpMethod::kPost, "/file-indexing",
//                 [this](Body<FileIndexingRequest> request) { ... request->files ... });
//   app.add_route(HttpMethod::kGet, "/file-indexing/{file_id:path}",
//                 [this](Path<FileIdPath> path) { ... path->file_id ... });
//
// Body<T>: the whole request body, a JSON document validated as the record T.
// Path<T>: the path parameters, validated as the record T, whose fields are exactly the
// parameters of the route's pattern. Each value reaches the record as a JSON string (a
// field that wants another type converts it with record::Before).
//
// The application validates every declared input before the handler runs; a failure is
// answered with HTTP 422 and the handler is not called.
//
// Thread safety: plain values.
#pragma once

#include "ai_service_common/record/record.h"

#include <utility>

namespace ai_service_server_base::server {

// A validated input of kind `Kind` (a tag: body or path).
template <class T, class Kind>
struct RouteInput {
  T value;

  T* operator->() noexcept { return &value; }
  const T* operator->() const noexcept { return &value; }
  T& operator*() noexcept { return value; }
  const T& operator*() const noexcept { return value; }
};

struct BodyInput {};
struct PathInput {};

template <ai_service_common::record::Record T>
using Body = RouteInput<T, BodyInput>;

template <ai_service_common::record::Record T>
using Path = RouteInput<T, PathInput>;

}  // namespace ai_service_server_base::server
