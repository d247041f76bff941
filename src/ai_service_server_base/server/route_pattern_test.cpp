/*
 * Checks RoutePattern from outside: which paths match and with which values, which patterns the
 * constructor refuses, and the order in which parameters are listed.
 */
#include "ai_service_server_base/server/route_pattern.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace ai_service_server_base::server {
namespace {

struct MatchCase {
  const char* pattern;
  const char* path;
  // An empty list means a match without parameters, while nullopt means no match; the two must not
  // be mixed up in the table.
  std::optional<PathParams> expected;
};

TEST(RoutePatternTest, MatchesWholePathsWithGreedyParameters) {
  const MatchCase cases[] = {
      MatchCase{"/version", "/version", PathParams{}},
      MatchCase{"/version", "/version/", std::nullopt},
      MatchCase{"/version", "/versions", std::nullopt},
      MatchCase{"/file-indexing/{file_id:path}", "/file-indexing/a/b/c.txt", PathParams{{"file_id", "a/b/c.txt"}}},
      MatchCase{"/file-indexing/{file_id:path}", "/file-indexing/scheduled", PathParams{{"file_id", "scheduled"}}},
      // The path converter may be empty, a plain parameter may not.
      MatchCase{"/file-indexing/{file_id:path}", "/file-indexing/", PathParams{{"file_id", ""}}},
      MatchCase{"/file-indexing/{file_id:path}", "/file-indexing", std::nullopt},
      MatchCase{"/items/{id}", "/items/", std::nullopt},
      MatchCase{"/items/{id}", "/items/a/b", std::nullopt},
      MatchCase{"/items/{id:str}", "/items/a b", PathParams{{"id", "a b"}}},
      // A greedy path parameter gives back what the literal after it needs.
      MatchCase{"/files/{path:path}/meta", "/files/a/b/meta", PathParams{{"path", "a/b"}}},
      MatchCase{"/files/{path:path}/meta", "/files/a/meta/meta", PathParams{{"path", "a/meta"}}},
      MatchCase{"/{a}-{b}", "/x-y-z", PathParams{{"a", "x-y"}, {"b", "z"}}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(RoutePattern(c.pattern).match(c.path), c.expected) << c.pattern << " vs " << c.path;
  }
}

TEST(RoutePatternTest, RefusesMalformedPatterns) {
  // In order: no leading slash, an unclosed brace, an empty name, an unknown converter and a
  // repeated name.
  for (const char* bad : {"version", "/items/{id", "/items/{}", "/items/{id:int}", "/a/{x}/{x}"}) {
    // The braces matter: as a statement, RoutePattern(bad) would declare a variable named bad
    // instead of constructing from it.
    EXPECT_THROW(RoutePattern{bad}, std::invalid_argument) << bad;
  }
}

TEST(RoutePatternTest, ListsItsParametersInOrder) {
  // The extra parentheses keep the macro from splitting its arguments at the comma inside the
  // braces.
  EXPECT_EQ(RoutePattern("/a/{x}/b/{y:path}").parameter_names(), (std::vector<std::string>{"x", "y"}));
}

}  // namespace
}  // namespace ai_service_server_base::server
