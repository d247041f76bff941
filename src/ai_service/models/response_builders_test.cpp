/*
 * Checks the JSON forms of the reply records and the builders that fill them from tables,
 * progress, paths and requests. Most replies are compared as compact dumps, which pins key order
 * and null fields along with the values. Builder inputs are made inside each test, except for the
 * shared file type tables, which must come through unchanged, and the system path test, which
 * works on real folders in a temporary directory.
 */
#include "ai_service/models/response_builders.h"

#include "ai_service_common/models/test_support.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

namespace ai_service::models {
namespace {

using ai_service_common::models::testing::failures_of;
using ai_service_common::record::dump_compact;
using ai_service_common::record::from_json_text;
using ai_service_common::record::Json;
using ai_service_common::record::to_json;

TEST(ResponseRecordsTest, JsonFormsAndRefusals) {
  // With only the uuid given, status falls back to its default, the optional fields are written as
  // null and the unknown key is dropped.
  EXPECT_EQ(dump_compact(to_json(from_json_text<FileProgressResponse>(R"({"uuid": "u", "junk": 1})"))),
            R"({"status":"not_started","uuid":"u","orla_id":null,"task_type":null})");
  EXPECT_EQ(from_json_text<FileProgressResponse>(R"({"uuid": "u", "task_type": "anything"})").task_type, "anything");
  EXPECT_EQ(failures_of<FileProgressResponse>("{}").at(0).first, R"(["uuid"])");

  EXPECT_EQ(dump_compact(to_json(GetFileIndexingResponseData{})), R"({"file_progresses":{}})");
  EXPECT_TRUE(failures_of<GetFileIndexingResponseData>(
                  R"({"file_progresses": {"f": {"unknown_task_type": {"uuid": "f"}}}})")
                  .empty());
  // The inner keys must name a task kind, and "ocr" is none. The "[key]" at the end of the
  // location says that the key was refused, not the value under it.
  EXPECT_EQ(failures_of<GetFileIndexingResponseData>(R"({"file_progresses": {"f": {"ocr": {"uuid": "f"}}}})")
                .at(0)
                .first,
            R"(["file_progresses","f","ocr","[key]"])");
  // Null is not taken as an empty map of entries.
  EXPECT_EQ(failures_of<GetFileIndexingResponseData>(R"({"file_progresses": {"f": null}})").at(0).first,
            R"(["file_progresses","f"])");

  // Both fields hold ordered sets, so a repeated entry is dropped on reading and the first one
  // keeps its place.
  EXPECT_EQ(dump_compact(to_json(from_json_text<GetFileTaskTypeMappingResponse>(
                R"({"extensions": {"Image": [".png", ".png"]}, "file_task_types": {"Image": ["image_ocr", "image_ocr"]}})"))),
            R"({"extensions":{"Image":[".png"]},"file_task_types":{"Image":["image_ocr"]}})");

  // Filling one reply must leave another, separately made one with an empty list.
  SystemInfoResponse a;
  const SystemInfoResponse b;
  a.paths.push_back({"/p", "file"});
  EXPECT_EQ(dump_compact(to_json(b)), R"({"paths":[]})");
  EXPECT_TRUE(failures_of<MemoryUsageResponse>(R"({"main_memory_in_gb": 5, "gpu_memory_in_gb": 5})").empty());
  // A fraction is refused for a whole-number field, not rounded.
  EXPECT_EQ(failures_of<MemoryUsageResponse>(R"({"main_memory_in_gb": 2.5, "gpu_memory_in_gb": 5})").at(0).first,
            R"(["main_memory_in_gb"])");
  EXPECT_EQ(dump_compact(to_json(SearchResponse{{{7}}})), R"({"data":[{"uuid":7}]})");
}

TEST(FileTaskTypeMappingTest, KindsOfTheFrontendInTableOrder) {
  // The dump fixes the order of kinds and of the task kinds in each. Face recognition is last
  // because it is inserted after the table's own entries.
  EXPECT_EQ(dump_compact(to_json(build_file_task_type_mapping(ServiceFrontend::QUORVA).file_task_types)),
            R"({"Image":["image_ocr","image_caption","face_recognition"],)"
            R"("MS Office":["document_text","document_image_ocr","document_image_caption"],)"
            R"("Open Office":["document_text","document_image_ocr","document_image_caption"],)"
            R"("Plain Text":["plain_text"]})");
  const auto ondrel = build_file_task_type_mapping(ServiceFrontend::ONDREL);
  // Built after the QUORVA reply, so a face recognition entry leaked into the shared table would
  // show here.
  EXPECT_EQ(dump_compact(to_json(ondrel.file_task_types["Image"])), R"(["image_ocr","image_caption"])");
  EXPECT_EQ(dump_compact(to_json(ondrel.extensions["Video"])),
            R"([".mp4",".mkv",".avi",".mov",".webm",".m4v",".mpg",".mpeg",".wmv",".flv",".ts"])");
  std::vector<std::string> keys;
  // Keys are gathered by iteration so that the comparison covers their order. The two frontends
  // differ in more than count: "Open Office" appears only for QUORVA, "Kestrova Office", "Video"
  // and "Audio" only for ONDREL.
  for (const auto& [key, value] : ondrel.extensions) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"Image", "MS Office", "Kestrova Office", "Plain Text", "Video", "Audio"}));
  EXPECT_EQ(ondrel.extensions["Image"].size(), 21u);
  EXPECT_FALSE(file_type_to_file_task_types().at(FileTypeEnum::IMAGE).file_task_types.contains(
      FileTaskType::FACE_RECOGNITION))
      << "the table is not changed";
}

TEST(FileIndexingResponseTest, EntriesFromProgressThenRequestedKinds) {
  using T = FileTaskType;
  FileProgressMapping progress;
  FileProgress done;
  done.status = FileProgressStatus::COMPLETED;
  progress.file_progress_mapping["b"].task_progress_map[T::TRANSCRIPTION] = done;
  progress.file_progress_mapping["b"].task_progress_map[T::IMAGE_OCR] = done;
  // Has progress but is not in the queue below, so it must not reach the reply.
  progress.file_progress_mapping["gone"].task_progress_map[T::IMAGE_OCR] = done;

  // Holds FileTask records, not plain FileTaskBase ones, to run the template over a derived type.
  std::vector<FileTask> queue;
  queue.emplace_back(FileTaskBase{.uuid = "b", .uuid_type = UuidType::PATH, .orla_id = "o",
                                  .tasks = {T::IMAGE_CAPTION, T::IMAGE_OCR}});
  queue.emplace_back(FileTaskBase{.uuid = "a", .uuid_type = UuidType::PATH});
  const auto reply = build_file_indexing_response(queue, progress);
  // File "b" has progress for transcription and image_ocr and asks for image_caption and
  // image_ocr. The recorded two come first in their own order, image_ocr is not repeated, and
  // image_caption follows as not_started. File "a" has neither progress nor tasks, so it gets the
  // single unknown_task_type entry.
  EXPECT_EQ(dump_compact(to_json(reply)),
            R"({"file_progresses":{"b":{)"
            R"("transcription":{"status":"completed","uuid":"b","orla_id":"o","task_type":"transcription"},)"
            R"("image_ocr":{"status":"completed","uuid":"b","orla_id":"o","task_type":"image_ocr"},)"
            R"("image_caption":{"status":"not_started","uuid":"b","orla_id":"o","task_type":"image_caption"}},)"
            R"("a":{"unknown_task_type":{"status":"not_started","uuid":"a","orla_id":null,)"
            R"("task_type":"unknown_task_type"}}}})");
  // With an empty queue nothing is listed, even though progress exists.
  EXPECT_EQ(dump_compact(to_json(build_file_indexing_response(std::vector<FileTaskBase>{}, progress))),
            R"({"file_progresses":{}})");
}

TEST(SystemInfoTest, ResolvedPathsAndTheirKinds) {
  testing::TempDir dir;
  // Only "logs" is created among the five reported paths, so the other four show that a path which
  // does not exist is resolved and reported as "file".
  std::filesystem::create_directories(dir / "system" / "logs");
  std::filesystem::create_directories(dir / "root");
  std::filesystem::create_directory_symlink(dir / "root", dir / "link");
  // The root is given through ".." and a symbolic link; both must be gone from the reply, leaving
  // the real "root" folder.
  const auto reply = build_system_info(dir / "system", "logs", "task_statistics", dir / "system" / ".." / "link");
  // The temporary folder may itself lie behind a symbolic link, so the expected paths start from
  // its canonical form.
  const auto real = std::filesystem::canonical(dir.path());
  // Stops the test on a wrong count, because the loop below indexes five entries.
  ASSERT_EQ(reply.paths.size(), 5u);
  const std::pair<std::filesystem::path, const char*> want[] = {
      {real / "system" / "logs", "directory"},      {real / "system" / "task_statistics", "file"},
      {real / "root" / "tasks", "file"},            {real / "root" / "file_progress.json", "file"},
      {real / "root" / "indexing_file_queue", "file"},
  };
  for (std::size_t i = 0; i < 5; ++i) {
    EXPECT_EQ(reply.paths[i].path, want[i].first.string());
    EXPECT_EQ(reply.paths[i].path_type, want[i].second) << reply.paths[i].path;
  }
}

TEST(TaskConfigReplyTest, RetrievedConfiguration) {
  // Only the fields under test are set; the remaining switches appear as true in the dump, which
  // are the record's defaults.
  config::TaskEnableConfig stored;
  stored.ocr.languages = {"enu", "cht"};
  stored.stt.enabled = false;
  EXPECT_EQ(dump_compact(to_json(build_task_config_response(stored))),
            R"({"status":"success","message":"Task configuration retrieved successfully","data":)"
            R"({"enabled":true,"embedding":{"enabled":true},"ocr":{"enabled":true,"languages":["enu","cht"]},)"
            R"("stt":{"enabled":false},"image_caption":{"enabled":true}}})");
}

TEST(MemoryUsageTest, FiveGigabytesPerEnabledPart) {
  // The zero cases cover an outer switch that is absent or false, which outweighs enabled parts,
  // and a part that is present without its own switch. One enabled part gives 5, all four give 4 *
  // 5 = 20.
  const std::pair<const char*, std::int64_t> cases[] = {
      {"{}", 0},
      {R"({"enabled": false, "ocr": {"enabled": true}})", 0},
      {R"({"ocr": {"enabled": true}})", 0},
      {R"({"enabled": true, "ocr": {"languages": ["enu"]}})", 0},
      {R"({"enabled": true, "ocr": {"enabled": true}, "stt": {"enabled": false}})", 5},
      {R"({"enabled": true, "ocr": {"enabled": true}, "stt": {"enabled": true}, "embedding": {"enabled": true},
           "image_caption": {"enabled": true}})", 20},
  };
  for (const auto& [body, gigabytes] : cases) {
    const auto reply = build_memory_usage(from_json_text<TaskConfigRequest>(body));
    EXPECT_EQ(reply.main_memory_in_gb, gigabytes) << body;
    EXPECT_EQ(reply.gpu_memory_in_gb, gigabytes) << body;
  }
}

TEST(TaskConfigUpdateTest, NullKeepsTheStoredValue) {
  const auto none = make_task_config_update(from_json_text<TaskConfigRequest>("{}"));
  // These are optionals, so the test is for presence: a field set to false would count as set and
  // fail here.
  EXPECT_FALSE(none.enabled || none.ocr_enabled || none.ocr_languages || none.image_caption_enabled ||
               none.stt_enabled || none.embedding_enabled);
  const auto some = make_task_config_update(from_json_text<TaskConfigRequest>(
      R"({"enabled": null, "ocr": {"languages": []}, "stt": {"enabled": false}, "embedding": null})"));
  EXPECT_FALSE(some.enabled);
  EXPECT_FALSE(some.ocr_enabled);
  // The empty list arrives as a set value that clears the languages, while the ocr switch beside
  // it stays unset.
  EXPECT_EQ(some.ocr_languages, std::vector<std::string>{});
  // Compared with false by value, since EXPECT_FALSE would fail on an optional that holds false.
  EXPECT_EQ(some.stt_enabled, false);
  EXPECT_FALSE(some.embedding_enabled);
}

}  // namespace
}  // namespace ai_service::models
