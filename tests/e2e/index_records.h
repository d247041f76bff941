// What the end-to-end scenarios expect a receiver to get, and how they follow progress: the
// index data of one (file, task kind) as every frontend's receiver gets it, its entries'
// vectors checked against the fake embedding server's, and the trail of statuses that
// GET "/file-indexing" listings showed for each pair.
//
// Thread safety: plain functions and a value type owned by one test.
#pragma once

#include "tests/fakes/fake_inference_answers.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <map>
#include <string>
#include <vector>

namespace ai_service::testing::e2e {

// The vector that a fake embedding server of `dimension` numbers gives `text`.
inline nlohmann::ordered_json vector_of(const std::string& text, int dimension) {
  const FakeInferenceBehaviour behaviour{"embedding-server", "0.0.0-fake", dimension, 512};
  const auto reply = builtin_inference_reply(behaviour, "POST", "/embeddings",
                                             nlohmann::ordered_json{{"texts", {text}}}.dump());
  return nlohmann::ordered_json::parse(reply.body).at("embeddings").at(0);
}

// `record` (index data of one file) with each entry's vector checked to be the fake
// embedding server's vector of the entry's content, then left out, so that a failure shows
// what differs in a few lines.
inline nlohmann::ordered_json without_vectors(nlohmann::ordered_json record, int dimension) {
  for (auto& entry : record["content_list"]) {
    EXPECT_EQ(entry["vector"], vector_of(entry["content"].get<std::string>(), dimension)) << entry["content"];
    entry.erase("vector");
  }
  return record;
}

// One entry of index data, as every receiver gets it, without its vector.
inline nlohmann::ordered_json index_entry(const std::string& content, const std::string& generator,
                                          const nlohmann::ordered_json& process_flow,
                                          const nlohmann::ordered_json& highlight,
                                          const nlohmann::ordered_json& embedding_content, int serial = 0) {
  return {{"content_serial_number", serial},
          {"content", content},
          {"generator_type", generator},
          {"generator_info", {{"process_flow", process_flow}}},
          {"extra_info", {{"highlight_info", highlight}, {"embedding_content", embedding_content}}}};
}

// The index data of `file` under task kind `kind`: `entries` (an array, or one entry), a
// success status.
inline nlohmann::ordered_json index_data(const std::string& file, const std::string& kind,
                                         const nlohmann::ordered_json& entries) {
  return {{"permanent_id", file},
          {"indexed_sync_id", 0},
          {"status", 0},
          {"content_list", entries.is_array() ? entries : nlohmann::ordered_json::array({entries})},
          {"file_task_type", kind}};
}

// Follows GET "/file-indexing" listings: the statuses each (file, task kind) went through,
// each change once.
class ProgressTrail {
 public:
  void operator()(const nlohmann::ordered_json& listing) {
    if (first_.is_null()) first_ = listing;
    for (const auto& [file, kinds] : listing.items()) {
      for (const auto& [kind, progress] : kinds.items()) {
        auto& trail = trails_[file + " " + kind];
        const std::string status = progress.at("status");
        if (trail.empty() || trail.back() != status) trail.push_back(status);
      }
    }
  }
  const nlohmann::ordered_json& first() const { return first_; }
  // Each pair's statuses, in the order seen.
  const std::map<std::string, std::vector<std::string>>& trails() const { return trails_; }

 private:
  nlohmann::ordered_json first_;
  std::map<std::string, std::vector<std::string>> trails_;
};

}  // namespace ai_service::testing::e2e
