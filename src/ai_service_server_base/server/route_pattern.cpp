/*
 * Parses a route pattern once into literal and parameter pieces, then matches request paths
 * against those pieces by recursion. A malformed pattern throws during construction, so matching
 * needs no checks of its own. Each step of match_from takes a part of the path and hands the rest
 * to the next piece, while all steps share one list of parameter values.
 */
#include "ai_service_server_base/server/route_pattern.h"

#include <fmt/format.h>

#include <algorithm>
#include <stdexcept>

namespace ai_service_server_base::server {

RoutePattern::RoutePattern(std::string_view pattern) : text_(pattern) {
  auto refuse = [&](std::string_view why) {
    throw std::invalid_argument(fmt::format("route pattern '{}': {}", pattern, why));
  };
  if (!pattern.starts_with('/')) refuse("must start with '/'");
  std::vector<std::string> names;
  std::size_t pos = 0;
  while (pos < pattern.size()) {
    // Text before the next '{', or up to the end when there is none, becomes one literal: "/a/{x}"
    // gives "/a/" and then the parameter x.
    const auto open = pattern.find('{', pos);
    if (open != pos) {
      const auto end = open == std::string_view::npos ? pattern.size() : open;
      pieces_.push_back({Piece::Kind::kLiteral, std::string(pattern.substr(pos, end - pos))});
      pos = end;
      continue;
    }
    const auto close = pattern.find('}', open);
    if (close == std::string_view::npos) refuse("unclosed '{'");
    const auto inner = pattern.substr(open + 1, close - open - 1);
    const auto colon = inner.find(':');
    // Without a colon, substr takes npos as its length and yields the whole inner text.
    const auto name = inner.substr(0, colon);
    const auto converter = colon == std::string_view::npos ? std::string_view("str") : inner.substr(colon + 1);
    if (name.empty()) refuse("parameter without a name");
    if (std::find(names.begin(), names.end(), name) != names.end()) refuse("parameter named twice");
    if (converter != "str" && converter != "path") refuse(fmt::format("unknown converter '{}'", converter));
    const Piece::Kind kind = converter == "path" ? Piece::Kind::kPath : Piece::Kind::kSegment;
    names.emplace_back(name);
    pieces_.push_back({kind, std::string(name)});
    pos = close + 1;
  }
}

std::optional<PathParams> RoutePattern::match(std::string_view path) const {
  PathParams params;
  if (!match_from(0, path, params)) return std::nullopt;
  return params;
}

std::vector<std::string> RoutePattern::parameter_names() const {
  std::vector<std::string> names;
  for (const auto& piece : pieces_) {
    if (piece.kind != Piece::Kind::kLiteral) names.push_back(piece.text);
  }
  return names;
}

// Parameters take as much as they can and give back on a mismatch further on, as a greedy
// regular expression would; patterns are short, so the backtracking stays cheap.
bool RoutePattern::match_from(std::size_t piece, std::string_view rest, PathParams& params) const {
  if (piece == pieces_.size()) return rest.empty();
  const Piece& current = pieces_[piece];
  if (current.kind == Piece::Kind::kLiteral) {
    return rest.starts_with(current.text) && match_from(piece + 1, rest.substr(current.text.size()), params);
  }
  std::size_t longest = rest.size();
  std::size_t shortest = 0;
  if (current.kind == Piece::Kind::kSegment) {
    // A segment ends before the next slash. If the slash comes first, longest is 0 and shortest 1,
    // so the loop below does not run and the match fails.
    longest = std::min(rest.find('/'), rest.size());
    shortest = 1;
  }
  // Tries longest down to shortest, both included; comparing before the decrement lets the
  // unsigned length reach 0 without wrapping. For "/{a}-{b}" on "/x-y-z", a tries "x-y-z" and
  // "x-y-" before "x-y" leaves "-z".
  for (std::size_t length = longest + 1; length-- > shortest;) {
    params.emplace_back(current.text, std::string(rest.substr(0, length)));
    if (match_from(piece + 1, rest.substr(length), params)) return true;
    // Undoes this attempt, so a failed call leaves params as it found them.
    params.pop_back();
  }
  return false;
}

}  // namespace ai_service_server_base::server
