// Percent-encoding of URL pieces and of form bodies (application/x-www-form-urlencoded).
//
// Thread safety: pure functions.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace ai_service_common::utils {

// Every byte of `text` outside A-Z a-z 0-9 "-" "." "_" "~" as "%XX" (upper-case hex), so
// that the result can stand as one query value or path segment whatever `text` holds.
std::string percent_encode(std::string_view text);

// The fields as a form body, in the order given: "key=value" joined by "&", each key and
// value percent-encoded as above except that a blank becomes "+".
std::string form_encode(const std::vector<std::pair<std::string, std::string>>& fields);

// `path` with every "/" written as "%2F" (a socket path standing where a host name goes).
std::string escape_slashes(std::string_view path);

}  // namespace ai_service_common::utils
