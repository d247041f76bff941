// The built service running whole rounds of image OCR, image captions and plain text under
// Tessel in a dry run, as a client and an operator see it: the result files kept in the file
// cache, the dry-run reports, and what the fake inference servers were asked. The OCR,
// caption and embedding servers are fake programs under the service root, scripted at start.

#include "ai_service/managers/file_task_wrapper.h"
#include "tests/fakes/fake_program.h"
#include "tests/support/file_tasks.h"
#include "tests/support/file_text.h"
#include "tests/support/service_outputs.h"
#include "tests/support/service_process.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>
#include <httplib.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace ai_service::testing::e2e {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

// Five characters in 11 bytes, one width of each UTF-8 length plus a closing ASCII letter.
// Character positions and byte offsets therefore differ from the third character on: index 2 is
// byte 1 + 2 = 3.
const std::string kMixed = "a\u00e9\u6f22\U0001F600b";  // 1 + 2 + 3 + 4 + 1 bytes

// Builds a scripted reply: the usual success fields, with `members` laid over them, wrapped under
// the "json" key. A member with the name of a usual field replaces it.
Json success(Json members) {
  Json body = {{"status", "success"}, {"message", ""}, {"error_code", 0}};
  for (auto& [key, value] : members.items()) body[key] = value;
  return Json{{"json", body}};
}

// Drives the service over HTTP while separate fake programs play the OCR, caption and embedding
// servers. SetUp starts the fakes with their scripts before the service, so replies are in place
// before the first file is queued. A test posts files, waits until the log shows the finished
// round, and then compares three views of it: results in the file cache, dry-run reports, and the
// requests the fakes recorded. Cache and reports lie under root(), which the service and the fakes
// share.
class OcrCaptionPlainTextE2eTest : public ::testing::Test {
 protected:
  fs::path root() const { return dir_ / "root"; }
  fs::path main_log() const { return dir_ / "system" / "logs" / "scheduler.log"; }
  fs::path text_path() const { return dir_ / "data" / "n.txt"; }

  void SetUp() override {
    fs::create_directories(root());
    write_file(text_path(), kMixed);
    const Json box = {{"x_min", 0.1}, {"y_min", 0.2}, {"x_max", 0.5}, {"y_max", 0.6}};
    // One image is answered with text and the other is listed as failed, so a single reply
    // produces both a successful and a failed file.
    ocr_ = start_fake("ocr-server",
                      {{"method", "POST"}, {"path", "/task"},
                       {"default", success({{"data", {{"results", {{"/x/a.png", "hello"}}}, {"failed_files", {"/x/b.png"}}}}})}});
    // "a cat" is there twice on purpose: the report is expected to hold it once. Only "a sofa"
    // carries a bounding box.
    caption_ = start_fake(
        "image-caption-server",
        {{"method", "POST"}, {"path", "/task"},
         {"default", success({{"data", {{"results", {{"/x/a.png", {{"captions", {{{"text", "a cat"}},
                                                                                  {{"text", "a cat"}},
                                                                                  {{"text", "a sofa"}, {"ratio_bounding_box", Json::array({box})}}}}}}}}}}})}});
    // start_index and end_index count characters, not bytes. The service has to turn them into
    // byte offsets itself.
    const auto piece = [](const std::string& text, int start, int end) {
      return Json{{"text", text}, {"start_index", start}, {"end_index", end}, {"token_count", 1}};
    };
    // The outer list has one entry for each text sent, and that entry lists the pieces of the
    // text. These pieces fit kMixed only; a test with other texts has to reset this fake first.
    embedding_ = start_fake(
        "embedding-server",
        {{"method", "POST"}, {"path", "/chunk_texts"},
         {"default", success({{"text_chunks", {{piece("a\u00e9", 0, 2), piece("\u6f22\U0001F600b", 2, 5)}}}})}});

    port_ = free_loopback_port();
    // Without the kept cache, cached() would find nothing once the round is over.
    const auto args = loopback_service_args(dir_.path(), "Tessel", port_,
                                            {"--dry_run", "true", "--keep_file_cache", "true",
                                             "--wait_inference_server_ready", "false", "--schedule_interval", "1"});
    service_ = std::make_unique<ServiceProcess>(AI_SERVICE_BINARY, args, dir_ / "service");
    auto client = loopback_client(port_, 30);
    service_->wait_until_answering(client);
  }

  // The script goes through a file because the program takes a path, not the JSON itself. Port 0
  // lets the system choose a free port, so the fakes cannot collide; address() tells which one it
  // was.
  std::unique_ptr<FakeProgram> start_fake(const std::string& name, const Json& script) {
    const fs::path script_file = dir_ / (name + "-script.json");
    write_file(script_file, script.dump());
    return std::make_unique<FakeProgram>(fs::path(AI_SERVICE_FAKES_DIR) / "fake_inference_server",
                                         std::vector<std::string>{"--name", name, "--root", root().string(), "--host",
                                                                  "127.0.0.1", "--port", "0", "--script",
                                                                  script_file.string()});
  }

  // What a fake program has received so far, in arrival order.
  static Json requests_to(const FakeProgram& fake, const std::string& path) {
    // The last colon separates host and port.
    const auto colon = fake.address().rfind(':');
    httplib::Client client(fake.address().substr(0, colon), std::stoi(fake.address().substr(colon + 1)));
    client.set_connection_timeout(5);
    auto res = client.Get("/_fake/requests");
    EXPECT_TRUE(res);
    // Without an answer the result is an empty array, and the EXPECT above has already recorded
    // the failure.
    Json found = Json::array();
    if (!res) return found;
    for (const auto& request : Json::parse(res->body)) {
      if (request["path"] != path) continue;
      const auto& body = request["body"];
      // A body recorded as text is parsed first, so callers compare JSON in either case.
      found.push_back(body.is_string() ? Json::parse(body.get<std::string>()) : body);
    }
    return found;
  }

  // The result is empty when no reply came, so callers must assert it before they read the status.
  httplib::Result post(const std::string& path, const Json& body) {
    auto client = loopback_client(port_, 30);
    return client.Post(path, body.dump(), "application/json");
  }

  std::string log_text() const { return log_file_text(main_log()); }
  // Waits up to 120 seconds for the first round in the log. The count covers the whole log, so
  // after one round this returns at once; a test that needs a second round must ask
  // wait_for_rounds for 2.
  void wait_for_round() { ASSERT_TRUE(wait_for_rounds(main_log(), 1, 120)) << log_text() << service_->output(); }
  Json report(const std::string& name) const { return dry_run_report(root(), name); }
  // The cache folder of a file is named by the id that FileTaskWrapper derives from the task. A
  // missing result gives JSON null, so the is_object() checks fail with the log printed instead of
  // a parse error.
  Json cached(const models::FileTaskBase& file, const std::string& result) const {
    const auto path = root() / "file_cache" / managers::FileTaskWrapper(file).get_file_uuid() / result;
    return fs::exists(path) ? Json::parse(read_file(path)) : Json(nullptr);
  }
  static std::vector<std::string> texts_of(const Json& report) {
    std::vector<std::string> texts;
    for (const auto& entry : report.at("content_list")) texts.push_back(entry.at("content"));
    return texts;
  }

  // Destruction runs from the bottom up: the service ends before the fakes it calls, and the
  // folder goes last.
  TempDir dir_;
  int port_ = 0;
  std::unique_ptr<FakeProgram> ocr_;
  std::unique_ptr<FakeProgram> caption_;
  std::unique_ptr<FakeProgram> embedding_;
  std::unique_ptr<ServiceProcess> service_;
};

// Three files with four tasks in one round. The caption and OCR tasks of a.png are reported apart,
// and the failure of b.png must not touch the result of a.png.
TEST_F(OcrCaptionPlainTextE2eTest, ARoundStoresOcrCaptionAndPlainTextResultsAndReportsEachFile) {
  const Json files = {
      {{"uuid", "/x/a.png"}, {"uuid_type", "path"}, {"tasks", {"image_ocr", "image_caption"}}},
      {{"uuid", "/x/b.png"}, {"uuid_type", "path"}, {"tasks", {"image_ocr"}}},
      {{"uuid", text_path().string()}, {"uuid_type", "path"}, {"tasks", {"plain_text"}}},
  };
  auto res = post("/file-indexing", Json{{"files", files}});
  ASSERT_TRUE(res);
  ASSERT_EQ(res->status, 202) << res->body;
  wait_for_round();

  // One OCR request holds both images.
  const Json ocr_tasks = requests_to(*ocr_, "/task");
  ASSERT_EQ(ocr_tasks.size(), 1u) << log_text();
  EXPECT_EQ(ocr_tasks[0], (Json{{"files", {"/x/a.png", "/x/b.png"}}}));

  const auto a = path_task("/x/a.png");
  // Pins the id to a literal. cached() derives its folder through the same wrapper and would
  // follow a change unnoticed; this line is what catches an id that no longer matches existing
  // cache folders.
  EXPECT_EQ(managers::FileTaskWrapper(a).get_file_uuid(), "f_b1331ffc-7454-5e11-a121-4938648df20c");
  // Json is an ordered type here, so the comparison covers the order of the members as well as
  // their values.
  EXPECT_EQ(cached(a, "ocr_task.ttr"),
            Json::parse(R"({"contents":[{"embedding_content":null,"content":"hello",)"
                        R"("highlight_info":{"highlight_type":"unknown","info":null},"generator_type":"image_ocr"}]})"))
      << log_text();
  const Json a_ocr = report("a.png_image_ocr.drr");
  // Reading an absent member of a const Json with [] is undefined behaviour, so the test stops
  // here when the report is missing.
  ASSERT_TRUE(a_ocr.is_object()) << log_text();
  EXPECT_EQ(a_ocr["status"], 0);
  EXPECT_EQ(texts_of(a_ocr), (std::vector<std::string>{"hello"}));
  EXPECT_EQ(a_ocr["content_list"][0]["extra_info"]["highlight_info"], (Json{{"highlight_type", "unknown"}, {"info", nullptr}}));
  const Json b_ocr = report("b.png_image_ocr.drr");
  ASSERT_TRUE(b_ocr.is_object()) << log_text();
  EXPECT_EQ(b_ocr["status"], 255);
  EXPECT_EQ(b_ocr["content_list"], Json::array());
  const Json a_caption = report("a.png_image_caption.drr");
  ASSERT_TRUE(a_caption.is_object()) << log_text();
  EXPECT_EQ(a_caption["status"], 0);
  // Three captions were scripted; the repeated "a cat" is dropped and the order is kept.
  EXPECT_EQ(texts_of(a_caption), (std::vector<std::string>{"a cat", "a sofa"}));

  // The text cut at its second character: byte offsets 0-3 and 3-11 in the text as stored.
  const Json plain = cached(path_task(text_path().string()), "plain_text_task.ttr");
  ASSERT_TRUE(plain.is_object()) << log_text();
  ASSERT_EQ(plain["contents"].size(), 2u);
  // The first piece has characters of 1 and 2 bytes, hence 0 to 3. The second has 3 + 4 + 1 = 8
  // bytes, hence 3 to 11.
  EXPECT_EQ(plain["contents"][0]["highlight_info"]["info"], (Json{{"start_byte_offset", 0}, {"end_byte_offset", 3}}));
  EXPECT_EQ(plain["contents"][1]["highlight_info"]["info"], (Json{{"start_byte_offset", 3}, {"end_byte_offset", 11}}));
  const Json text_report = report("n.txt_plain_text.drr");
  ASSERT_TRUE(text_report.is_object()) << log_text();
  EXPECT_EQ(text_report["status"], 0);
  EXPECT_EQ(texts_of(text_report), (std::vector<std::string>{"a\u00e9", "\u6f22\U0001F600b"}));
}

// Text files that hold nothing to index are delivered empty and done; files that cannot be
// read fail alone; a file of an unknown kind is refused before any stage; a Latin-1 file is
// taken in as UTF-8.
TEST_F(OcrCaptionPlainTextE2eTest, OddTextFilesEachGetTheirOwnStatusInOneRound) {
  const fs::path data = text_path().parent_path();
  write_file(data / "empty.txt", "");
  write_file(data / "blank.txt", " \n\t ");
  // The byte e9 is an accented e in Latin-1, but alone at the end of a text it is not valid UTF-8,
  // so the service has to convert the file.
  write_file(data / "latin.txt", "caf\xe9");
  // A folder with a text file's name: the path exists and its extension is accepted, but it cannot
  // be read as a file.
  fs::create_directories(data / "folder.txt");
  // Readable content with an unknown extension, so only the kind of the file can be the reason for
  // refusal.
  write_file(data / "notes.xyz", "words");
  Json files = Json::array();
  // gone.txt is never created; it stands for a file that is missing when its turn comes.
  for (const auto* name : {"empty.txt", "blank.txt", "latin.txt", "folder.txt", "gone.txt", "notes.xyz"}) {
    files.push_back({{"uuid", (data / name).string()}, {"uuid_type", "path"}, {"tasks", {"plain_text"}}});
  }
  auto res = post("/file-indexing", Json{{"files", files}});
  ASSERT_TRUE(res);
  ASSERT_EQ(res->status, 202) << res->body;
  wait_for_round();

  // Three outcomes are kept apart: 0 for done, even with nothing to index, 255 for a file that
  // failed in processing, and 1 for one refused beforehand.
  const std::vector<std::pair<std::string, int>> expected = {{"empty.txt", 0}, {"blank.txt", 0},  {"latin.txt", 0},
                                                             {"folder.txt", 255}, {"gone.txt", 255}, {"notes.xyz", 1}};
  for (const auto& [name, status] : expected) {
    const Json delivered = report(name + "_plain_text.drr");
    ASSERT_TRUE(delivered.is_object()) << name << "\n" << log_text();
    EXPECT_EQ(delivered["status"], status) << name;
    // latin.txt is the one file here with text to index. The scripted chunks are pieces of kMixed,
    // not of its text, so it is checked below through the text stored in info.json.
    if (name != "latin.txt") {
      EXPECT_EQ(delivered["content_list"], Json::array()) << name;
    }
  }
  const Json latin = cached(path_task((data / "latin.txt").string()), "info.json");
  ASSERT_TRUE(latin.is_object()) << log_text();
  EXPECT_EQ(latin["blocks"][0]["text"], "caf\u00e9");
  for (const auto* name : {"folder.txt", "gone.txt"}) {
    EXPECT_NE(log_text().find("Error processing file " + (data / name).string() + "."), std::string::npos) << name;
  }
}

// Plain text reaches the receiver as the user wrote it and as it is now: short UTF-8 text is
// not taken for another charset, and with the file cache kept from round to round an edited
// file is indexed with its new text and a deleted one fails.
TEST_F(OcrCaptionPlainTextE2eTest, TextFilesAreDeliveredAsTheyAreNowInEveryRoundOfAKeptCache) {
  // The embedding server now cuts the text it is sent (each of these makes one chunk).
  const auto colon = embedding_->address().rfind(':');
  httplib::Client control(embedding_->address().substr(0, colon), std::stoi(embedding_->address().substr(colon + 1)));
  // Drops the reply scripted in SetUp. Otherwise the pieces of kMixed would come back for these
  // texts and the reports could not show what each file holds.
  ASSERT_TRUE(control.Post("/_fake/reset", "", "application/json"));
  const fs::path data = text_path().parent_path();
  write_file(data / "cafe.txt", "caf\u00e9 au lait");
  write_file(data / "edited.txt", "old words");
  write_file(data / "deleted.txt", "gone soon");
  const auto request = [&data](std::vector<std::string> names) {
    Json files = Json::array();
    for (const auto& name : names) {
      files.push_back({{"uuid", (data / name).string()}, {"uuid_type", "path"}, {"tasks", {"plain_text"}}});
    }
    return Json{{"files", files}};
  };
  auto res = post("/file-indexing", request({"cafe.txt", "edited.txt", "deleted.txt"}));
  ASSERT_TRUE(res);
  ASSERT_EQ(res->status, 202) << res->body;
  wait_for_round();
  EXPECT_EQ(texts_of(report("cafe.txt_plain_text.drr")), (std::vector<std::string>{"caf\u00e9 au lait"})) << log_text();
  EXPECT_EQ(texts_of(report("edited.txt_plain_text.drr")), (std::vector<std::string>{"old words"}));
  EXPECT_EQ(report("deleted.txt_plain_text.drr")["status"], 0);

  // The path stays the same, and with it the cache folder. Text left there by the first round
  // would show up as "old words" in the second report.
  write_file(data / "edited.txt", "new text");
  fs::remove(data / "deleted.txt");
  res = post("/file-indexing", request({"edited.txt", "deleted.txt"}));
  ASSERT_TRUE(res);
  ASSERT_EQ(res->status, 202) << res->body;
  // The target is 2 because the count includes the first round; waiting for 1 again would return
  // at once and the old reports would be read.
  ASSERT_TRUE(wait_for_rounds(main_log(), 2, 120)) << log_text() << service_->output();
  // The second round uses the same report names, so these checks also need the earlier reports to
  // have been replaced: deleted.txt goes from status 0 to 255.
  const Json edited = report("edited.txt_plain_text.drr");
  EXPECT_EQ(edited["status"], 0) << log_text();
  EXPECT_EQ(texts_of(edited), (std::vector<std::string>{"new text"}));
  const Json deleted = report("deleted.txt_plain_text.drr");
  EXPECT_EQ(deleted["status"], 255);
  EXPECT_EQ(deleted["content_list"], Json::array());
}

TEST_F(OcrCaptionPlainTextE2eTest, TaskConfigLanguagesReachTheOcrServerAsItsNamesAndAnUnknownCodeIsRefused) {
  auto res = post("/task-config", Json{{"ocr", {{"languages", {"jpn", "krn", "enu"}}}}});
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200) << res->body;
  // The codes arrive translated and in the order given: jpn as japan, krn as korean, enu as en. No
  // wait is needed, since the fake has been asked by the time the POST is answered.
  EXPECT_EQ(requests_to(*ocr_, "/language-config"), (Json{{{"languages", {"japan", "korean", "en"}}}}));

  // One known and one unknown code: the list is refused as a whole. The request count below stays
  // at 1, so "enu" was not sent on by itself.
  res = post("/task-config", Json{{"ocr", {{"languages", {"enu", "xyz"}}}}});
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 422);
  EXPECT_NE(res->body.find("Invalid language code(s): xyz."), std::string::npos) << res->body;
  EXPECT_EQ(requests_to(*ocr_, "/language-config").size(), 1u);
}

}  // namespace
}  // namespace ai_service::testing::e2e
