// An operation that exists in the interface but is not available for this kind of input
// (a uuid type whose files the service cannot resolve yet, a sender without thumbnails).
// Outside the ServiceError family: it stays inside the pipeline unless a handler maps it.
//
// Thread safety: an immutable value.
#pragma once

#include <stdexcept>
#include <string>

namespace ai_service_common::exceptions {

class NotImplementedError : public std::logic_error {
 public:
  explicit NotImplementedError(const std::string& message = "Not implemented yet") : std::logic_error(message) {}
};

}  // namespace ai_service_common::exceptions
