// The path of a route, with named parameters, and the test whether a request path matches.
//
//   RoutePattern pattern("/file-indexing/{file_id:path}");
//   pattern.match("/file-indexing/a/b.txt");   // {{"file_id", "a/b.txt"}}
//
// A parameter `{name}` (or `{name:str}`) matches one or more characters other than "/"; a
// parameter `{name:path}` matches any characters, slashes included, and may be empty. The
// rest of the pattern must match the request path exactly, the whole path.
//
// Thread safety: immutable after construction; match() may run on any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace ai_service_server_base::server {

// Parameter values of a matched path, in the order the pattern names them.
using PathParams = std::vector<std::pair<std::string, std::string>>;

class RoutePattern {
 public:
  // Throws std::invalid_argument for a pattern that does not start with "/", an unclosed or
  // empty "{...}", an unknown converter, or a parameter name used twice.
  explicit RoutePattern(std::string_view pattern);

  // The values of the parameters when `path` matches; nothing otherwise.
  std::optional<PathParams> match(std::string_view path) const;

  const std::string& text() const noexcept { return text_; }
  std::vector<std::string> parameter_names() const;

 private:
  struct Piece {
    enum class Kind { kLiteral, kSegment, kPath };
    Kind kind;
    std::string text;  // the literal, or the parameter's name
  };

  bool match_from(std::size_t piece, std::string_view rest, PathParams& params) const;

  std::string text_;
  std::vector<Piece> pieces_;
};

}  // namespace ai_service_server_base::server
