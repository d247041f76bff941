// A whole scheduled-indexing run of the built service under the Ondrel frontend. Files are
// scheduled with POST "/file-indexing/scheduled" into the pipeline database; the scheduler
// takes their rows one priority level per round, the daemon (a fake on its fixed socket
// inside a private /run) serves their archives and receives their index data on the same
// socket, and the rows end completed or failed. The embedding, OCR and caption servers are
// fake programs. The scenario follows GET "/file-indexing" along the way, reads the pipeline
// database read-only, and checks the file cache is empty at the end (keep_file_cache off).

#include "ai_service/managers/file_task_wrapper.h"
#include "ai_service/tasks/dispatch/kestrova_content_extract_and_dispatch_task.h"
#include "ai_service/utils/sender/ondrel_index_data_sender.h"
#include "ai_service_common/utils/sqlite_connection.h"
#include "tests/e2e/index_records.h"
#include "tests/e2e/indexing_run.h"
#include "tests/fakes/fake_extract_daemon.h"
#include "tests/support/png_image.h"
#include "tests/support/private_run_folder.h"
#include "tests/support/tar_archive_builder.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace ai_service::testing::e2e {
namespace {

constexpr int kEmbeddingDimension = 4;  // the fake embedding server's default

// Every row of the pipeline table at `database`, read through a read-only connection, by
// "<file_uuid> <task>": the columns the service fills, timestamps included.
std::map<std::string, Json> pipeline_rows(const fs::path& database) {
  std::map<std::string, Json> rows;
  try {
    ai_service_common::utils::SqliteConnection db(database.string(), std::chrono::seconds(5));
    db.for_each_row({"SELECT file_uuid, task, status, priority, error_message, file_type, payload, created_at, "
                     "updated_at FROM file_pipeline",
                     {}},
                    [&](const ai_service_common::utils::PreparedStatement& row) {
                      const auto text = [&](int column) -> Json {
                        const auto value = row.column_text(column);
                        return value ? Json(*value) : Json(nullptr);
                      };
                      rows[text(0).get<std::string>() + " " + text(1).get<std::string>()] = {
                          {"status", text(2)},        {"priority", row.column_int64(3)},
                          {"error_message", text(4)}, {"file_type", text(5)},
                          {"payload", text(6)},       {"created_at", text(7)},
                          {"updated_at", text(8)}};
                    });
  } catch (const std::exception& error) {
    ADD_FAILURE() << "the pipeline database does not read: " << error.what();
  }
  return rows;
}

bool none_pending(const std::map<std::string, Json>& rows) {
  for (const auto& [pair, row] : rows) {
    if (row["status"] == "not_started") return false;
  }
  return !rows.empty();
}

// `rows` without their timestamps (checked on their own: the database makes them).
std::map<std::string, Json> without_timestamps(std::map<std::string, Json> rows) {
  for (auto& [pair, row] : rows) {
    row.erase("created_at");
    row.erase("updated_at");
  }
  return rows;
}

Json scheduled(const std::string& id, const std::string& type, const std::string& payload,
               std::vector<std::string> tasks) {
  return Json{{"id", id}, {"type", type}, {"payload", payload}, {"tasks", std::move(tasks)}};
}

Json row(const std::string& status, int priority, const std::string& type, const std::string& payload) {
  return Json{{"status", status},   {"priority", priority}, {"error_message", nullptr},
              {"file_type", type},  {"payload", payload}};
}

class OndrelScenarioTest : public ::testing::Test {
 protected:
  // The daemon serves four files: "photo", an image archive (OCR and captions); "notes",
  // a plain-text archive; "broken", whose extraction the daemon refuses; "odd", whose
  // archive holds content of no form the service indexes (an image made of text). Its
  // replies come a little late, so that the progress listings catch every file at work.
  void SetUp() override {
    if (run_folder_.failure()) GTEST_SKIP() << "no private mount namespace: " << *run_folder_.failure();
    using tasks::dispatch::KestrovaContentExtractAndDispatchTask;
    using utils::sender::OndrelIndexDataSender;
    static_assert(KestrovaContentExtractAndDispatchTask::kUnixSocketPath ==
                  std::string_view(OndrelIndexDataSender::kUnixSocketPath));
    const fs::path socket(KestrovaContentExtractAndDispatchTask::kUnixSocketPath);
    fs::create_directories(socket.parent_path());
    daemon_ = std::make_unique<FakeExtractDaemon>(socket);
    daemon_->peer().set_default("POST", OndrelIndexDataSender::kSaveEndpoint,
                                FakeReply::json({{"ok", true}}).delayed(0.2));

    // An archive of the parsed document (of `kind`, with one block) and `members`.
    const auto archive = [](const std::string& kind, const Json& block,
                            const std::vector<std::pair<std::string, std::string>>& members = {}) {
      TarArchiveBuilder tar;
      tar.file("info.json", FakeExtractDaemon::info_json(kind, Json::array({block})));
      for (const auto& [name, bytes] : members) tar.file(name, bytes);
      return FakeExtractDaemon::archive(tar.bytes(TarCompression::kGzip)).delayed(0.2);
    };
    const fs::path png = dir_ / "p.png";
    write_png(png, 64, 48);
    daemon_->reply_for("photo", archive("image", FakeExtractDaemon::block("raw_file", "file_path", "media/p.png"),
                                        {{"media/p.png", read_file(png)}}));
    daemon_->reply_for("notes", archive("plain_text", FakeExtractDaemon::block("text", "text", kNotes)));
    daemon_->reply_for("odd", archive("image", FakeExtractDaemon::block("text", "text", "no picture")));
    daemon_->reply_for("broken", FakeReply::json({{"error", "extraction failed"}}, 500).delayed(0.2));

    run_ = std::make_unique<IndexingRun>(dir_.path(), "Ondrel");
    // The image is read where its archive was unpacked, in its cache folder.
    const std::string image = fs::weakly_canonical(cache("photo") / "media" / "p.png").string();
    run_->start_inference_server("embedding-server");
    run_->start_inference_server("ocr-server", {{image, "A CAT ON A MAT"}});
    const Json box = {{"x_min", 0.1}, {"y_min", 0.2}, {"x_max", 0.5}, {"y_max", 0.6}};
    run_->start_inference_server("image-caption-server",
                                 {{image, {{"captions", {{{"text", "a cat"}, {"ratio_bounding_box", {box}}}}}}}});
    run_->start_service({"--keep_file_cache", "false"});
  }

  fs::path database() const { return dir_ / "ai_service.db"; }
  fs::path cache(const std::string& id) const {
    models::FileTaskBase file;
    file.uuid = id;
    file.uuid_type = models::UuidType::KESTROVA_CONTENT_UUID;
    return managers::FileTaskWrapper(file).get_file_cache_path(run_->file_cache());
  }

  void schedule(const Json& files) {
    auto http = run_->client();
    const auto res = http.Post("/file-indexing/scheduled", Json{{"files", files}}.dump(), "application/json");
    ASSERT_TRUE(res);
    ASSERT_EQ(res->status, 200) << res->body;
    EXPECT_EQ(Json::parse(res->body), (Json{{"status", "success"}, {"message", ""}, {"error_code", 0}}));
  }
  // Follows the listings until every row has settled and no file is queued.
  void follow(ProgressTrail& trail) {
    run_->wait_until_idle(60, std::ref(trail), [&] { return none_pending(pipeline_rows(database())); });
  }

  // What the daemon's save route got, in arrival order: each delivery's one record, by
  // "<permanent_id> <file_task_type>", its vectors checked and left out.
  std::vector<std::pair<std::string, Json>> deliveries() {
    std::vector<std::pair<std::string, Json>> out;
    for (const auto& request : daemon_->peer().requests_to(utils::sender::OndrelIndexDataSender::kSaveEndpoint)) {
      EXPECT_EQ(request.content_type, "application/json");
      const Json body = Json::parse(request.body);
      EXPECT_EQ(body.size(), 1u) << body;
      EXPECT_EQ(body["files"].size(), 1u) << body;
      const Json& record = body["files"][0];
      out.emplace_back(record["permanent_id"].get<std::string>() + " " + record["file_task_type"].get<std::string>(),
                       without_vectors(record, kEmbeddingDimension));
    }
    return out;
  }
  // The bodies of the daemon's extraction requests, in arrival order.
  std::vector<std::string> extractions() {
    std::vector<std::string> bodies;
    for (const auto& request : daemon_->peer().requests_to("/v1/files/extract")) bodies.push_back(request.body);
    return bodies;
  }

  static constexpr const char* kNotes = "First line of the notes.\nSecond line.";

  // Members end in reverse order: the service and its fakes, then the daemon's threads,
  // before the private /run is left.
  PrivateRunFolder run_folder_;
  TempDir dir_;
  std::unique_ptr<FakeExtractDaemon> daemon_;
  std::unique_ptr<IndexingRun> run_;
};

TEST_F(OndrelScenarioTest, ScheduledRowsAreIndexedByPriorityAndSettledOnOndrelDaemonSocket) {
  // Each row is added on its own, so a round may start while the request is being served:
  // the first row has the highest priority, so that such a round takes that one alone.
  ASSERT_NO_FATAL_FAILURE(schedule(Json::array({scheduled("broken", "pdf", "p-broken", {"document_text"}),
                                                scheduled("photo", "png", "p-photo", {"image_ocr", "image_caption"}),
                                                scheduled("notes", "txt", "p-notes", {"plain_text"}),
                                                scheduled("odd", "jpg", "p-odd", {"image_ocr"})})));
  ProgressTrail trail;
  ASSERT_NO_FATAL_FAILURE(follow(trail));

  // One priority level a round, oldest row first: the document, the plain text, the OCR,
  // then the captions; the image is extracted for each of its two rounds.
  EXPECT_EQ(extractions(), (std::vector<std::string>{R"({"id":"broken","type":"pdf","payload":"p-broken"})",
                                                     R"({"id":"notes","type":"txt","payload":"p-notes"})",
                                                     R"({"id":"photo","type":"png","payload":"p-photo"})",
                                                     R"({"id":"odd","type":"jpg","payload":"p-odd"})",
                                                     R"({"id":"photo","type":"png","payload":"p-photo"})"}));
  const std::string notes = kNotes;
  const Json ocr = index_entry("A CAT ON A MAT", "image_ocr", {"OcrTask:0.0.0-fake", "OcrIndexTask"},
                               {{"highlight_type", "unknown"}, {"info", nullptr}}, nullptr);
  const Json caption = index_entry("a cat", "image_caption", {"ImageCaptionTask:0.0.0-fake", "ImageCaptionIndexTask"},
                                   {{"highlight_type", "ratio_bounding_box"},
                                    {"info", {{{"x_min", 0.1}, {"y_min", 0.2}, {"x_max", 0.5}, {"y_max", 0.6}}}}},
                                   nullptr);
  const Json text = index_entry(notes, "plain_text", {"PlainTextTask", "PlainTextIndexTask"},
                                {{"highlight_type", "plain_text"},
                                 {"info", {{"start_byte_offset", 0}, {"end_byte_offset", notes.size()}}}},
                                notes);
  // A failure is reported with its reason: 8, the extraction failed; 1, unsupported content.
  const auto failure = [](const std::string& file, const std::string& kind, int status) {
    Json report = index_data(file, kind, Json::array());
    report["status"] = status;
    return report;
  };
  const std::vector<std::pair<std::string, Json>> expected = {
      {"broken document_text", failure("broken", "document_text", 8)},
      {"notes plain_text", index_data("notes", "plain_text", text)},
      {"photo image_ocr", index_data("photo", "image_ocr", ocr)},
      {"odd image_ocr", failure("odd", "image_ocr", 1)},
      {"photo image_caption", index_data("photo", "image_caption", caption)}};
  EXPECT_EQ(Json(deliveries()), Json(expected)) << run_->main_log();

  // Every pair was listed at work: the pairs that the round's tasks took in progress, the
  // failed ones failed (the extraction and the dispatch mark nothing in progress). Completion is
  // marked at the round's end, a moment before the progress is wiped, so a listing may or
  // may not catch it; a wiped file may be listed once more as not started before it goes.
  std::map<std::string, std::vector<std::string>> trails = trail.trails();
  for (auto& [pair, statuses] : trails) {
    if (!statuses.empty() && statuses.front() == "not_started") statuses.erase(statuses.begin());
    if (!statuses.empty() && statuses.back() == "not_started") statuses.pop_back();
    if (statuses.size() == 2 && statuses.back() == "completed") statuses.pop_back();
  }
  EXPECT_EQ(trails, (std::map<std::string, std::vector<std::string>>{{"broken document_text", {"failed"}},
                                                                     {"notes plain_text", {"in_progress"}},
                                                                     {"odd image_ocr", {"failed"}},
                                                                     {"photo image_ocr", {"in_progress"}},
                                                                     {"photo image_caption", {"in_progress"}}}))
      << Json(trail.trails());

  const auto rows = pipeline_rows(database());
  EXPECT_EQ(without_timestamps(rows), (std::map<std::string, Json>{
                                          {"broken document_text", row("failed", 100, "pdf", "p-broken")},
                                          {"notes plain_text", row("completed", 90, "txt", "p-notes")},
                                          {"odd image_ocr", row("failed", 80, "jpg", "p-odd")},
                                          {"photo image_ocr", row("completed", 80, "png", "p-photo")},
                                          {"photo image_caption", row("completed", 70, "png", "p-photo")}}));
  for (const auto& [pair, r] : rows) {
    EXPECT_LE(r["created_at"].get<std::string>(), r["updated_at"].get<std::string>()) << pair;
  }
  EXPECT_TRUE(run_->wait_until_file_cache_empty()) << Json(run_->file_cache_files());

  // Scheduled again with a new payload, the completed row is pending once more, keeps its
  // first creation time, and is extracted and delivered again.
  ASSERT_NO_FATAL_FAILURE(schedule(Json::array({scheduled("notes", "txt", "p-notes-2", {"plain_text"})})));
  EXPECT_EQ(pipeline_rows(database())["notes plain_text"]["status"], "not_started");
  ProgressTrail again;
  ASSERT_NO_FATAL_FAILURE(follow(again));
  EXPECT_EQ(extractions().back(), R"({"id":"notes","type":"txt","payload":"p-notes-2"})");
  const auto delivered = deliveries();
  ASSERT_EQ(delivered.size(), expected.size() + 1);
  EXPECT_EQ(delivered.back().second, index_data("notes", "plain_text", text));
  const auto after = pipeline_rows(database());
  EXPECT_EQ(without_timestamps(after)["notes plain_text"], row("completed", 90, "txt", "p-notes-2"));
  EXPECT_EQ(after.at("notes plain_text")["created_at"], rows.at("notes plain_text")["created_at"]);
  EXPECT_EQ(without_timestamps(after)["broken document_text"], row("failed", 100, "pdf", "p-broken"));
  EXPECT_TRUE(run_->wait_until_file_cache_empty()) << Json(run_->file_cache_files());
}

}  // namespace
}  // namespace ai_service::testing::e2e
