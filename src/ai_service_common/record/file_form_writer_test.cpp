/*
 * Holds the piecewise writer to the bytes of dumping the whole JSON tree at once. Nested test
 * records are written both ways and compared, and text that cannot be dumped must raise the same
 * exception type from both.
 */
#include "ai_service_common/record/file_form_writer.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace ai_service_common::record {
namespace {

struct Leaf {
  std::string text;
  std::optional<double> score;
  template <class Self, class V>
  static void fields(Self& self, V& v) {
    v("text", self.text);
    v("score", self.score);
  }
};

// The members take different routes through the writer: leaves and the outer level of grid are
// walked item by item, while best, by_name and opaque are each dumped whole and then indented to
// their depth.
struct Node {
  std::string name;
  std::vector<Leaf> leaves;
  std::vector<std::vector<std::int64_t>> grid;
  std::optional<Leaf> best;
  OrderedMap<Leaf> by_name;
  Json opaque;
  template <class Self, class V>
  static void fields(Self& self, V& v) {
    v("name", self.name);
    v("leaves", self.leaves);
    v("grid", self.grid);
    v("best", self.best);
    v("by_name", self.by_name);
    v("opaque", self.opaque);
  }
};

struct Tree {
  Node root;
  std::vector<Node> nodes;
  template <class Self, class V>
  static void fields(Self& self, V& v) {
    v("root", self.root);
    v("nodes", self.nodes);
  }
};

std::string streamed(const Tree& tree) {
  std::string out;
  write_file_form(tree, [&out](std::string_view piece) { out.append(piece); });
  return out;
}

TEST(FileFormWriterTest, WritesTheBytesOfTheWholeValueDumped) {
  Node full;
  full.name = "caf\xc3\xa9 \"quoted\" back\\slash\nline\ttab\x01 \xe6\xbc\xa2\xe5\xad\x97 \xf0\x9f\x98\x80";
  full.leaves = {Leaf{"a", 0.5}, Leaf{"", std::nullopt}};
  full.grid = {{1, 2}, {}, {-3}};
  // The line break must leave the dump as an escape, since the writer indents after every raw one
  // it finds.
  full.best = Leaf{"best\nline", 1.0};
  full.by_name.emplace("x", Leaf{"y", 2.25});
  full.opaque = Json::parse(R"({"a": [1, {"b": []}, {}], "c": {"d": null}, "e": "f\ng"})");

  const Tree empty;
  // Puts the same node at level 1 as root and at level 2 inside nodes, so indents are checked at
  // two depths.
  const Tree deep{full, {Node{}, full}};
  EXPECT_EQ(streamed(empty), dump_file_form(to_json(empty)));
  EXPECT_EQ(streamed(deep), dump_file_form(to_json(deep)));
}

TEST(FileFormWriterTest, TextThatIsNotUtf8IsRefusedAsTheDumpRefusesIt) {
  Tree tree;
  tree.nodes.resize(2);
  // The byte 0xff never occurs in UTF-8. It sits in the last node, so the streamed form throws
  // after earlier pieces have already reached the sink.
  tree.nodes[1].leaves = {Leaf{"\xff", std::nullopt}};
  EXPECT_THROW(dump_file_form(to_json(tree)), nlohmann::json::type_error);
  EXPECT_THROW(streamed(tree), nlohmann::json::type_error);
}

}  // namespace
}  // namespace ai_service_common::record
