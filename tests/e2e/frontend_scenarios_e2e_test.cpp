// Whole indexing runs of the built service for each frontend, every peer a fake program of
// its own: the embedding, OCR and caption servers, and the frontend's receiver. A scenario
// queues files, follows their progress over GET "/file-indexing" until none is left, and
// then checks the exact data the receiver got and that the file cache is empty
// (keep_file_cache off).

#include "tests/e2e/indexing_run.h"
#include "tests/e2e/index_records.h"
#include "tests/support/parsed_document.h"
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

Json vector_of(const std::string& text) { return e2e::vector_of(text, kDimension); }
Json without_vectors(Json record) { return e2e::without_vectors(std::move(record), kDimension); }

Json success(const Json& members) {
  Json body = {{"status", "success"}, {"message", ""}, {"error_code", 0}};
  for (const auto& [key, value] : members.items()) body[key] = value;
  return Json{{"json", body}};
}

class FrontendScenarioTest : public ::testing::Test {
 protected:
  // The files of every scenario: an image for OCR and captions, a plain-text file.
  void SetUp() override {
    image_ = (dir_ / "data" / "cat.png").string();
    text_ = (dir_ / "data" / "notes.txt").string();
    write_file(text_, "First line of the notes.\nSecond line.");
    write_file(image_, "not decoded by the fakes");
    audio_ = (dir_ / "data" / "talk.mp3").string();
    video_ = (dir_ / "data" / "clip.mp4").string();
    scene_ = (dir_ / "data" / "scene-1.jpg").string();
    figure_ = (dir_ / "data" / "figure.png").string();
  }

  std::unique_ptr<IndexingRun> start(const std::string& frontend, const Json& receiver_script = Json::array()) {
    auto run = std::make_unique<IndexingRun>(dir_.path(), frontend);
    // The collection's vectors have 768 numbers.
    run->start_inference_server("embedding-server", Json::object(), Json::array(),
                                {"--embedding-dimension", std::to_string(kDimension)});
    // Each server knows the result of every file it may be asked about and answers those
    // a request names.
    run->start_inference_server("ocr-server", {{image_, "A CAT ON A MAT"}, {scene_, "EXIT"}, {figure_, "Q3 SALES"}});
    const Json box = {{"x_min", 0.1}, {"y_min", 0.2}, {"x_max", 0.5}, {"y_max", 0.6}};
    run->start_inference_server("image-caption-server",
                                {{image_, {{"captions", {{{"text", "a cat"}, {"ratio_bounding_box", {box}}}}}}},
                                 {scene_, {{"captions", {{{"text", "a door"}}}}}},
                                 {figure_, {{"captions", {{{"text", "a bar chart"}, {"ratio_bounding_box", {box}}}}}}}});
    const Json sentences = {{"sentences", {{{"text", "hello there"}, {"start", 0.5}, {"end", 2.0}}}}};
    run->start_inference_server("transcription-server", {{audio_, sentences}, {video_, sentences}});
    // The video server is asked about the one video.
    run->start_inference_server(
        "video-server", Json::object(),
        Json{{"method", "POST"},
             {"path", "/task"},
             {"default", success({{"video_infos",
                                   {{{"file_path", video_},
                                     {"scene_infos", {{{"start", 0.0}, {"end", 12.5}, {"scene_image_path", scene_}}}}}}},
                                  {"failed_file_paths", Json::array()}})}});
    run->start_receiver(receiver_script);
    run->start_service();
    return run;
  }

  // The files of every frontend: an image for OCR and captions, a plain-text file.
  Json files() const {
    return Json::array({IndexingRun::file(image_, {"image_ocr", "image_caption"}), IndexingRun::file(text_, {"plain_text"})});
  }
  // Those, an audio file and a video.
  Json media_files() const {
    Json all = files();
    all.push_back(IndexingRun::file(audio_, {"transcription"}));
    all.push_back(IndexingRun::file(video_, {"video_transcription", "video_scene_caption"}));
    return all;
  }

  // Queues the files and follows them until none is left; checks what the listings said.
  void index_and_follow(IndexingRun& run, const Json& files) {
    run.queue(files);
    ProgressTrail trail;
    run.wait_until_idle(60, std::ref(trail));
    // The first listing after the request holds every (file, task kind) pair.
    std::set<std::string> first;
    for (const auto& [file, kinds] : trail.first().items()) {
      for (const auto& [kind, progress] : kinds.items()) first.insert(file + " " + kind);
    }
    std::set<std::string> queued;
    for (const auto& file : files) {
      for (const auto& kind : file["tasks"]) queued.insert(file["uuid"].get<std::string>() + " " + kind.get<std::string>());
    }
    EXPECT_EQ(first, queued) << trail.first();
    // Statuses only move forward and never fail. A round's end clears every progress record
    // a moment before it takes its files off the queue, so a finished file may be listed
    // once more as not started (no record) before it goes.
    for (auto [pair, statuses] : trail.trails()) {
      if (statuses.size() >= 2 && statuses.back() == "not_started") statuses.pop_back();
      const std::vector<std::string> order = {"not_started", "in_progress", "completed"};
      std::size_t at = 0;
      for (const auto& status : statuses) {
        while (at < order.size() && order[at] != status) ++at;
        EXPECT_LT(at, order.size()) << pair << " went to " << status << " out of order\n" << run.main_log();
      }
    }
    EXPECT_TRUE(run.wait_until_file_cache_empty()) << Json(run.file_cache_files()) << run.main_log();
  }

  static Json ocr_entry() {
    return index_entry("A CAT ON A MAT", "image_ocr", {"OcrTask:0.0.0-fake", "OcrIndexTask"},
                 {{"highlight_type", "unknown"}, {"info", nullptr}}, nullptr);
  }
  static Json caption_entry() {
    return index_entry("a cat", "image_caption", {"ImageCaptionTask:0.0.0-fake", "ImageCaptionIndexTask"},
                 {{"highlight_type", "ratio_bounding_box"},
                  {"info", {{{"x_min", 0.1}, {"y_min", 0.2}, {"x_max", 0.5}, {"y_max", 0.6}}}}},
                 nullptr);
  }
  Json text_entry() const {
    const std::string text = read_file(text_);
    return index_entry(text, "plain_text", {"PlainTextTask", "PlainTextIndexTask"},
                 {{"highlight_type", "plain_text"},
                  {"info", {{"start_byte_offset", 0}, {"end_byte_offset", text.size()}}}},
                 text);
  }
  // The transcript's one passage, under the audio's or the video's task kind.
  static Json transcript_entry(const std::string& generator, const std::string& stage) {
    return index_entry("hello there", generator, {stage + "Task:0.0.0-fake", stage + "IndexTask"},
                 {{"highlight_type", "subtitle_time_span"}, {"info", {{"start", 0.5}, {"end", 2.0}}}}, nullptr);
  }
  // The video's one scene: its caption, then its OCR text.
  static Json scene_entries() {
    const Json flow = {"VideoSceneDetectTask:0.0.0-fake", "VideoSceneInfoTask", "VideoSceneIndexTask"};
    const Json span = {{"highlight_type", "scene_time_span"}, {"info", {{"start", 0.0}, {"end", 12.5}}}};
    return Json::array({index_entry("a door", "video_scene_caption", flow, span, nullptr, 0),
                        index_entry("EXIT", "video_scene_ocr", flow, span, nullptr, 1)});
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
    return Json{{"vector", vector_of(entry["content"].get<std::string>())},
                {"payload", {{"metadata", metadata}, {"document_id", file}, {"file_path", file}, {"content", entry["content"]}}}};
  }

  TempDir dir_;
  std::string image_;
  std::string text_;
  std::string audio_;
  std::string video_;
  std::string scene_;  // the one scene of the video, as the video server names its image
  std::string figure_;  // the one image of a document, where the conversion puts it
};

TEST_F(FrontendScenarioTest, TesselReceivesTheIndexDataOfEachFileAndTask) {
  auto run = start("Tessel");
  index_and_follow(*run, media_files());
  // One message per file and task kind, whatever order the stages ran in.
  std::map<std::string, Json> received;
  for (const auto& message : run->tessel_messages()) {
    EXPECT_EQ(message["type"], "ai_content_parse_upsert");
    ASSERT_EQ(message["data"]["files"].size(), 1u) << message;
    const Json& record = message["data"]["files"][0];
    EXPECT_TRUE(received.emplace(record["permanent_id"].get<std::string>() + " " + record["file_task_type"].get<std::string>(), without_vectors(record)).second)
        << "delivered twice: " << record;
  }
  EXPECT_EQ(received, (std::map<std::string, Json>{
                          {image_ + " image_ocr", index_data(image_, "image_ocr", ocr_entry())},
                          {image_ + " image_caption", index_data(image_, "image_caption", caption_entry())},
                          {text_ + " plain_text", index_data(text_, "plain_text", text_entry())},
                          {audio_ + " transcription",
                           index_data(audio_, "transcription", transcript_entry("transcription", "Transcription"))},
                          {video_ + " video_transcription",
                           index_data(video_, "video_transcription",
                                      transcript_entry("video_transcription", "VideoTranscription"))},
                          {video_ + " video_scene_caption", index_data(video_, "video_scene_caption", scene_entries())},
                      }))
      << Json(received).dump(1);
}

TEST_F(FrontendScenarioTest, RovozoCollectionHoldsThePointsOfEachFileAndASecondRunReplacesThem) {
  auto run = start("Rovozo");
  index_and_follow(*run, files());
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
  index_and_follow(*run, files());
  EXPECT_EQ(fake_get(run->receiver(), "/_fake/points/test_collection"), points);
  std::size_t creations = 0;
  for (const auto& request : fake_get(run->receiver(), "/_fake/requests")) {
    creations += request["method"] == "PUT" && request["path"] == "/collections/test_collection" ? 1 : 0;
  }
  EXPECT_EQ(creations, 1u);
  EXPECT_EQ(fake_get(run->receiver(), "/_fake/collections/test_collection")["vectors"]["size"], kDimension);
}

TEST_F(FrontendScenarioTest, DesktopClientConvertsADocumentHandsOutAThumbnailAndReceivesTheIndexContentOnQuorvaApiPort) {
  // The desktop client's parse of the document, in its own storage.
  const fs::path parsed = dir_ / "client" / "parsed";
  write_parsed_report(parsed);

  // Each "/file" operation is told apart by its form body.
  const auto form = [](const std::string& method, const std::string& uuid) {
    return "api=KEST.Quorva.Files&method=" + method + "&version=1&path=id%3A" + uuid + "&orla_id=orla-1";
  };
  const auto reply = [](const Json& data) { return Json{{"json", {{"success", true}, {"data", data}}}}; };
  const Json script = Json::array(
      {{{"method", "POST"}, {"path", "/file"}, {"body_contains", form("get", "q-1")},
        {"default", reply({{"nimbar_path", "/volume1/cat.png"}, {"sync_id", 42}})}},
       {{"method", "POST"}, {"path", "/file"}, {"body_contains", form("get", "doc-1")},
        {"default", reply({{"nimbar_path", "/volume1/report.docx"}, {"sync_id", 7}})}},
       {{"method", "POST"}, {"path", "/file"}, {"body_contains", form("parse_office_file", "doc-1")},
        {"default", reply({{"output_folder", parsed.string()}})}},
       {{"method", "GET"}, {"path", "/file"}, {"default", {{"text", "thumbnail bytes"}, {"content_type", "image/jpeg"}}}},
       {{"method", "POST"}, {"path", "/node"}, {"default", {{"json", {{"success", true}}}}}}});
  // The OCR and caption servers read the image's thumbnail in its cache folder, and the
  // document's figure where the conversion moved it.
  image_ = (dir_ / "root" / "file_cache" / "orla-1" / "q-1" / "thumbnail.jpg").string();
  figure_ = (dir_ / "root" / "file_cache" / "orla-1" / "doc-1" / "document" / "figure.png").string();
  auto run = start("Quorva", script);
  const auto quorva_file = [](const std::string& uuid, const Json& tasks) {
    return Json{{"uuid", uuid}, {"uuid_type", "quorva_uuid"}, {"orla_id", "orla-1"}, {"tasks", tasks}};
  };
  index_and_follow(*run, Json::array({quorva_file("q-1", {"image_ocr", "image_caption"}),
                                      quorva_file("doc-1", {"document_text", "document_image_ocr",
                                                            "document_image_caption"})}));

  // Each request as method, target and form body, or as the file and kind it delivers.
  std::vector<std::string> requests;
  std::map<std::string, Json> received;
  for (const auto& request : fake_get(run->receiver(), "/_fake/requests", run->ca_file())) {
    const std::string target = request.value("target", request["path"].get<std::string>());
    const std::string line = request["method"].get<std::string>() + " " + target;
    if (request["path"] != "/node") {
      requests.push_back(line + " " + request["body"].get<std::string>());
      continue;
    }
    Json body = Json::parse(request["body"].get<std::string>());
    ASSERT_EQ(body["files"].size(), 1u) << body;
    Json record = without_vectors(body["files"][0]);
    body.erase("files");
    EXPECT_EQ(body, (Json{{"api", "KEST.Quorva.Node"}, {"method", "set_content"}, {"version", 1}, {"orla_id", "orla-1"}}));
    const std::string key = record["permanent_id"].get<std::string>() + " " + record["file_task_type"].get<std::string>();
    requests.push_back(line + " " + key);
    EXPECT_TRUE(received.emplace(key, record).second) << "delivered twice: " << key;
  }
  // File information when the files are queued; in the round the document's conversion,
  // the image's thumbnail, then one delivery per file and kind in the order of the stages.
  EXPECT_EQ(requests,
            (std::vector<std::string>{
                "POST /file " + form("get", "q-1"),
                "POST /file " + form("get", "doc-1"),
                "POST /file " + form("parse_office_file", "doc-1"),
                "GET /file?api=KEST.Quorva.Files&method=get_thumbnail&version=1&orla_id=orla-1&path=id:q-1"
                "&save_generated=false&size=xlarge ",
                "POST /node doc-1 document_text",
                "POST /node q-1 image_ocr",
                "POST /node doc-1 document_image_ocr",
                "POST /node q-1 image_caption",
                "POST /node doc-1 document_image_caption",
            }));

  const auto from_client = [](Json record, int sync_id) {
    record["indexed_sync_id"] = sync_id;
    return record;
  };
  // The shared conversion runs once per file, under the file's first kind.
  Json ocr = ocr_entry();
  ocr["generator_info"]["process_flow"] = {"ImageConvertTask", "OcrTask:0.0.0-fake", "OcrIndexTask"};
  const Json on_page_2 = {{"highlight_type", "document"}, {"info", {{{"page", 2}}}}};
  EXPECT_EQ(received,
            (std::map<std::string, Json>{
                {"q-1 image_ocr", from_client(index_data("q-1", "image_ocr", ocr), 42)},
                {"q-1 image_caption", from_client(index_data("q-1", "image_caption", caption_entry()), 42)},
                {"doc-1 document_text",
                 from_client(index_data("doc-1", "document_text",
                                        index_entry("Quarterly report\nSales went up.", "document_text",
                                              {"DocumentConvertTask", "DocumentTextMergeTask", "DocumentTextIndexTask"},
                                              {{"highlight_type", "document"}, {"info", {{{"page", 1}}, {{"page", 1}}}}},
                                              "Quarterly report\nSales went up.")),
                             7)},
                {"doc-1 document_image_ocr",
                 from_client(index_data("doc-1", "document_image_ocr",
                                        index_entry("Q3 SALES", "document_image_ocr",
                                              {"DocumentDispatchImageOcrTask", "DocumentOcrTask", "DocumentOcrIndexTask"},
                                              on_page_2, nullptr)),
                             7)},
                {"doc-1 document_image_caption",
                 from_client(index_data("doc-1", "document_image_caption",
                                        index_entry("a bar chart", "document_image_caption",
                                              {"DocumentDispatchImageCaptionTask", "DocumentImageCaptionTask",
                                               "DocumentImageCaptionIndexTask"},
                                              on_page_2, nullptr)),
                             7)},
            }))
      << Json(received).dump(1);
  // The client's folder was moved into the file cache, which the round then emptied.
  EXPECT_FALSE(fs::exists(parsed));
}

}  // namespace
}  // namespace ai_service::testing::e2e
