// Whole indexing runs of the built service for each frontend, every peer a fake program of
// its own: the embedding, OCR and caption servers, and the frontend's receiver. A scenario
// queues files, follows their progress over GET "/file-indexing" until none is left, and
// then checks the exact data the receiver got and that the file cache is empty
// (keep_file_cache off).

#include "tests/e2e/indexing_run.h"
#include "tests/fakes/fake_inference_answers.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <map>
#include <regex>
#include <tuple>
#include <set>
#include <string>
#include <vector>

namespace ai_service::testing::e2e {
namespace {

constexpr int kDimension = 768;

// The vector the fake embedding server gives `text`.
Json vector_of(const std::string& text) {
  const FakeInferenceBehaviour behaviour{"embedding-server", "0.0.0-fake", kDimension, 512};
  const auto reply = builtin_inference_reply(behaviour, "POST", "/embeddings", Json{{"texts", {text}}}.dump());
  return Json::parse(reply.body).at("embeddings").at(0);
}

Json success(const Json& members) {
  Json body = {{"status", "success"}, {"message", ""}, {"error_code", 0}};
  for (const auto& [key, value] : members.items()) body[key] = value;
  return Json{{"json", body}};
}

// Follows GET "/file-indexing" listings: the statuses each (file, task kind) went through,
// each change once.
class ProgressTrail {
 public:
  void operator()(const Json& listing) {
    if (first_.is_null()) first_ = listing;
    for (const auto& [file, kinds] : listing.items()) {
      for (const auto& [kind, progress] : kinds.items()) {
        auto& trail = trails_[file + " " + kind];
        const std::string status = progress.at("status");
        if (trail.empty() || trail.back() != status) trail.push_back(status);
      }
    }
  }
  const Json& first() const { return first_; }
  // Each pair's statuses, in the order seen.
  const std::map<std::string, std::vector<std::string>>& trails() const { return trails_; }

 private:
  Json first_;
  std::map<std::string, std::vector<std::string>> trails_;
};

class FrontendScenarioTest : public ::testing::Test {
 protected:
  // The files of every scenario: an image for OCR and captions, a plain-text file.
  void SetUp() override {
    image_ = (dir_ / "data" / "cat.png").string();
    text_ = (dir_ / "data" / "notes.txt").string();
    write_file(text_, "First line of the notes.\nSecond line.");
    write_file(image_, "not decoded by the fakes");
  }

  std::unique_ptr<IndexingRun> start(const std::string& frontend) {
    auto run = std::make_unique<IndexingRun>(dir_.path(), frontend);
    // The collection's vectors have 768 numbers.
    run->start_inference_server("embedding-server", Json::array(),
                                {"--embedding-dimension", std::to_string(kDimension)});
    run->start_inference_server(
        "ocr-server", Json{{"method", "POST"},
                           {"path", "/task"},
                           {"default", success({{"data", {{"results", {{image_, "A CAT ON A MAT"}}}, {"failed_files", Json::array()}}}})}});
    const Json box = {{"x_min", 0.1}, {"y_min", 0.2}, {"x_max", 0.5}, {"y_max", 0.6}};
    run->start_inference_server(
        "image-caption-server",
        Json{{"method", "POST"},
             {"path", "/task"},
             {"default", success({{"data",
                                   {{"results", {{image_, {{"captions", {{{"text", "a cat"}, {"ratio_bounding_box", {box}}}}}}}}},
                                    {"failed_files", Json::array()}}}})}});
    run->start_receiver();
    run->start_service();
    return run;
  }

  Json files() const {
    return Json::array({IndexingRun::file(image_, {"image_ocr", "image_caption"}), IndexingRun::file(text_, {"plain_text"})});
  }

  // Queues the files and follows them until none is left; checks what the listings said.
  void index_and_follow(IndexingRun& run) {
    run.queue(files());
    ProgressTrail trail;
    run.wait_until_idle(60, std::ref(trail));
    // The first listing after the request holds every (file, task kind) pair.
    std::set<std::string> first;
    for (const auto& [file, kinds] : trail.first().items()) {
      for (const auto& [kind, progress] : kinds.items()) first.insert(file + " " + kind);
    }
    EXPECT_EQ(first, (std::set<std::string>{image_ + " image_caption", image_ + " image_ocr", text_ + " plain_text"}))
        << trail.first();
    // Statuses only move forward and never fail.
    for (const auto& [pair, statuses] : trail.trails()) {
      const std::vector<std::string> order = {"not_started", "in_progress", "completed"};
      std::size_t at = 0;
      for (const auto& status : statuses) {
        while (at < order.size() && order[at] != status) ++at;
        EXPECT_LT(at, order.size()) << pair << " went to " << status << " out of order";
      }
    }
    EXPECT_TRUE(run.wait_until_file_cache_empty()) << Json(run.file_cache_files()) << run.main_log();
  }

  // One entry of index data, as every receiver gets it.
  static Json entry(const std::string& content, const std::string& generator, const Json& process_flow,
                    const Json& highlight, const Json& embedding_content) {
    return Json{{"content_serial_number", 0},
                {"content", content},
                {"generator_type", generator},
                {"vector", vector_of(content)},
                {"generator_info", {{"process_flow", process_flow}}},
                {"extra_info", {{"highlight_info", highlight}, {"embedding_content", embedding_content}}}};
  }
  static Json ocr_entry() {
    return entry("A CAT ON A MAT", "image_ocr", {"OcrTask:0.0.0-fake", "OcrIndexTask"},
                 {{"highlight_type", "unknown"}, {"info", nullptr}}, nullptr);
  }
  static Json caption_entry() {
    return entry("a cat", "image_caption", {"ImageCaptionTask:0.0.0-fake", "ImageCaptionIndexTask"},
                 {{"highlight_type", "ratio_bounding_box"},
                  {"info", {{{"x_min", 0.1}, {"y_min", 0.2}, {"x_max", 0.5}, {"y_max", 0.6}}}}},
                 nullptr);
  }
  Json text_entry() const {
    const std::string text = read_file(text_);
    return entry(text, "plain_text", {"PlainTextTask", "PlainTextIndexTask"},
                 {{"highlight_type", "plain_text"},
                  {"info", {{"start_byte_offset", 0}, {"end_byte_offset", text.size()}}}},
                 text);
  }
  static Json index_data(const std::string& file, const std::string& kind, const Json& entry) {
    return Json{{"permanent_id", file},
                {"indexed_sync_id", 0},
                {"status", 0},
                {"content_list", {entry}},
                {"file_task_type", kind}};
  }
  // The point of an entry; its id and its delete key are checked for being fixed, not for
  // their values (the sender's tests pin those).
  static Json rovozo_point(const std::string& file, const std::string& file_type, const Json& entry) {
    Json metadata = {{"uuid", file},
                     {"link", ""},
                     {"version", 0},
                     {"file_type", file_type},
                     {"generator_type", entry["generator_type"]},
                     {"generator_info", entry["generator_info"]},
                     {"extra_info", entry["extra_info"]},
                     {"source_file_path", file},
                     {"chunk_id", 0}};
    return Json{{"vector", entry["vector"]},
                {"payload", {{"metadata", metadata}, {"document_id", file}, {"file_path", file}, {"content", entry["content"]}}}};
  }

  TempDir dir_;
  std::string image_;
  std::string text_;
};

TEST_F(FrontendScenarioTest, TesselReceivesTheIndexDataOfEachFileAndTask) {
  auto run = start("Tessel");
  index_and_follow(*run);
  // One message per file and task kind, whatever order the stages ran in.
  std::map<std::string, Json> received;
  for (const auto& message : run->tessel_messages()) {
    EXPECT_EQ(message["type"], "ai_content_parse_upsert");
    ASSERT_EQ(message["data"]["files"].size(), 1u) << message;
    const Json& record = message["data"]["files"][0];
    EXPECT_TRUE(received.emplace(record["permanent_id"].get<std::string>() + " " + record["file_task_type"].get<std::string>(), record).second)
        << "delivered twice: " << record;
  }
  EXPECT_EQ(received, (std::map<std::string, Json>{
                          {image_ + " image_ocr", index_data(image_, "image_ocr", ocr_entry())},
                          {image_ + " image_caption", index_data(image_, "image_caption", caption_entry())},
                          {text_ + " plain_text", index_data(text_, "plain_text", text_entry())},
                      }));
}

TEST_F(FrontendScenarioTest, RovozoCollectionHoldsThePointsOfEachFileAndASecondRunReplacesThem) {
  auto run = start("Rovozo");
  index_and_follow(*run);
  const Json points = fake_get(run->receiver(), "/_fake/points/test_collection");
  const auto expected_points = [&] {
    std::map<std::string, Json> by_content;
    for (const auto& [file, kind, entry] : {std::tuple{image_, "Image", ocr_entry()}, std::tuple{image_, "Image", caption_entry()},
                                            std::tuple{text_, "Plain Text", text_entry()}}) {
      by_content[entry["content"]] = rovozo_point(file, kind, entry);
    }
    return by_content;
  };
  // Points by content, without their ids and delete keys (name-based: checked below for
  // staying the same from one run to the next).
  const auto by_content = [](const Json& list) {
    std::map<std::string, Json> out;
    for (Json point : list) {
      EXPECT_TRUE(std::regex_match(point["id"].get<std::string>(), std::regex("[0-9a-f]{32}"))) << point["id"];
      point.erase("id");
      point["payload"].erase("index_data_uuid");
      out[point["payload"]["content"]] = point;
    }
    return out;
  };
  EXPECT_EQ(by_content(points), expected_points());

  // Indexed again, the files replace their points: the same ids, no more points, the
  // collection made once.
  index_and_follow(*run);
  EXPECT_EQ(fake_get(run->receiver(), "/_fake/points/test_collection"), points);
  std::size_t creations = 0;
  for (const auto& request : fake_get(run->receiver(), "/_fake/requests")) {
    creations += request["method"] == "PUT" && request["path"] == "/collections/test_collection" ? 1 : 0;
  }
  EXPECT_EQ(creations, 1u);
  EXPECT_EQ(fake_get(run->receiver(), "/_fake/collections/test_collection")["vectors"]["size"], kDimension);
}

}  // namespace
}  // namespace ai_service::testing::e2e
