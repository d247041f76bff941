/*
 * Drives index tasks end to end against a fake embedding server and senders that record each
 * delivery, then checks what was embedded, what was delivered and which files failed. A test seeds
 * the three things a run reads, namely the file queue, the file progress and the stored processing
 * results, and then calls the task's run directly or goes through the stage runner. Queue,
 * progress, task configuration and environment outlive a single test, so the fixture resets them
 * before and after each one. Requests and deliveries accumulate within a test, so tests that loop
 * over cases must clear them or look at the newest ones.
 */
#include "ai_service/tasks/index/index_task_base.h"

#include "ai_service/config/task_config.h"
#include "ai_service/exceptions/exceptions.h"
#include "ai_service/managers/database_connection_manager.h"
#include "ai_service/managers/file_queue_manager.h"
#include "ai_service/managers/persistent_data_manager.h"
#include "ai_service/managers/task_info/task_info_manager.h"
#include "ai_service/models/rovozo_payload.h"
#include "ai_service/scheduler/stage_runner.h"
#include "ai_service/tasks/document/document_image_caption_task.h"
#include "ai_service/tasks/document/document_ocr_task.h"
#include "ai_service/tasks/document/document_text_merge_task.h"
#include "ai_service/tasks/face/face_recognition_task.h"
#include "ai_service/tasks/image/image_caption_task.h"
#include "ai_service/tasks/index/document_image_caption_index_task.h"
#include "ai_service/tasks/index/document_ocr_index_task.h"
#include "ai_service/tasks/index/document_text_index_task.h"
#include "ai_service/tasks/index/face_recognition_index_task.h"
#include "ai_service/tasks/index/image_caption_index_task.h"
#include "ai_service/tasks/index/ocr_index_task.h"
#include "ai_service/tasks/index/plain_text_index_task.h"
#include "ai_service/tasks/ocr/ocr_task.h"
#include "ai_service/tasks/plain_text/plain_text_task.h"
#include "ai_service/utils/logger/scheduler_logger.h"
#include "ai_service/utils/sender/rovozo_index_data_sender.h"
#include "ai_service_common/models/image_caption.h"
#include "ai_service_common/utils/file_utils.h"
#include "ai_service_common/utils/profiler.h"
#include "tests/fakes/fake_inference_server.h"
#include "tests/fakes/fake_rovozo_store.h"
#include "tests/support/file_tasks.h"
#include "tests/support/log_capture.h"
#include "tests/support/recording_senders.h"
#include "tests/support/service_folders.h"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace ai_service::tasks::index {
namespace {

using ai_service::testing::FakeInferenceServer;
using ai_service::testing::FakeReply;
using ai_service::testing::RecordingSenders;
using ai_service_common::record::Json;
using ai_service_common::utils::FileUtils;
using ai_service_common::utils::LogLevel;
using managers::FileTaskWrapper;
using models::FileIndexStatus;
using models::FileTaskType;
using models::GeneratorType;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Reads the current total from the named profile. Tests take a reading before the run and compare
// the difference, so counts left by earlier tests do not disturb them.
double metric(const std::string& name) {
  return ai_service_common::utils::get_profiler(std::string(INDEX_PROFILE)).profile().snapshot().get(name);
}

// An item of a stored result: text, producer, and optionally a text to embed instead.
models::IndexContent item(std::string text, std::optional<GeneratorType> generator = GeneratorType::IMAGE_OCR,
                          std::optional<std::string> embedding_content = std::nullopt) {
  // Passing an empty text makes an item the index stage skips, and passing std::nullopt as
  // generator makes one it cannot turn into an entry. Both are stored like any other item, so the
  // failure or gap only shows when the index task reads the result back.
  models::IndexContent content;
  content.content = std::move(text);
  content.generator_type = generator;
  content.embedding_content = std::move(embedding_content);
  content.highlight_info = models::HighlightInfo::get_unknown_info();
  return content;
}

// `count` items "<prefix> <i>".
std::vector<models::IndexContent> items(const std::string& prefix, int count) {
  // Numbering starts at 0, so items("a1", 1) is the single text "a1 0". The tests rely on these
  // texts to tell which file an embedded entry came from.
  std::vector<models::IndexContent> out;
  for (int i = 0; i < count; ++i) out.push_back(item(fmt::format("{} {}", prefix, i)));
  return out;
}

// An index stage reading OCR and then plain-text results, for the two-class numbering.
class OcrThenPlainTextIndex : public IndexTaskBase {
 public:
  // Borrows the descriptor of OcrIndexTask, so records for it must carry OCR_INDEX_TASK and its
  // process flow ends in "OcrIndexTask". The order of the two result classes decides the order of
  // the entries: OCR first, then plain text.
  explicit OcrThenPlainTextIndex(models::TaskInfo& task_info)
      : IndexTaskBase(task_info, OcrIndexTask::task_class(),
                      {&ocr::OcrTask::task_class(), &plain_text::PlainTextTask::task_class()}) {}
  FileTaskType file_task_type() const override { return FileTaskType::IMAGE_OCR; }
};

// Gives each test a fresh service folder, its own embedding server and a recording sender factory.
// Files made by ocr_file are ready for an OCR index run without the OCR stage having run.
class IndexTaskBaseTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::FakeServerOptions options;
    options.name = "embedding-server";
    options.root = testing::fresh_service_root();
    embedding_ = std::make_unique<FakeInferenceServer>(options);
    managers::DatabaseConnectionManager::reset_module_values();
    // Indexing and embedding must both be on here, or the runs would skip the embedding server and
    // the request checks would find nothing.
    config::update_task_config({true, true, std::nullopt, true, true, true});
    managers::get_file_queue_manager().clear_files();
    managers::get_file_progress_manager().delete_all_file_progress();
    ::unsetenv("EMBEDDING_BATCH_SIZE");
  }
  // Undoes what a test may have changed outside the fixture: the batch size variable, the
  // switches, the queue and the progress. A batch size left behind would change how later tests'
  // texts are split into requests.
  void TearDown() override {
    ::unsetenv("EMBEDDING_BATCH_SIZE");
    config::update_task_config({true, true, std::nullopt, true, true, true});
    managers::get_file_queue_manager().clear_files();
    managers::get_file_progress_manager().delete_all_file_progress();
  }

  // A queued image asking for OCR, taken up by the OCR stage, with these stored OCR items.
  models::FileTaskBase ocr_file(const std::string& name, std::vector<models::IndexContent> contents,
                                std::optional<std::string> orla_id = std::nullopt) {
    auto file = testing::file_task("/data/" + name, models::UuidType::PATH, {FileTaskType::IMAGE_OCR}, orla_id);
    managers::get_file_queue_manager().add_files(std::vector{file});
    // The name "OcrTask" given here becomes the first step of the process flow that the delivered
    // entries carry. The index run adds its own name after it.
    managers::get_file_progress_manager().set_file_progress(file, models::FileProgressStatus::IN_PROGRESS, std::nullopt,
                                                            "OcrTask");
    // The result is written to disk under the OCR task's own path, which is where the index task
    // looks it up. Nothing is passed to the task in memory.
    store(ocr::OcrTask::task_class(), file, std::move(contents));
    return file;
  }
  // Writes the items as the IndexContents record of the given processing class, at the path that
  // class computes for the file. Storing for two classes gives one file two results, as the
  // two-class numbering test needs. Image captions are stored in another record type and do not go
  // through here.
  static void store(const tasks::TaskClass& cls, const models::FileTaskBase& file,
                    std::vector<models::IndexContent> contents) {
    models::IndexContents record;
    record.contents = std::move(contents);
    FileUtils::save_record_object(cls.get_result_path(FileTaskWrapper(file)), record);
  }

  // Runs an OcrIndexTask over `files` in one record.
  bool run_ocr_index(const std::vector<models::FileTaskBase>& files) {
    // Files go into the record in argument order, which decides the order of lists and of entries
    // in the tests below. The task runs without the stage runner, so an error that ends the run
    // reaches the caller as an exception rather than as failed files.
    models::TaskInfo record;
    record.task_type = models::TaskType::OCR_INDEX_TASK;
    for (const auto& file : files) record.files.insert(file);
    OcrIndexTask task(record);
    return task.run();
  }

  // The index data delivered, one JSON list per delivery.
  std::vector<Json> delivered_files() const {
    // Covers every delivery since the start of the test, not only the last run. A delivery whose
    // before-call hook threw is not among them.
    std::vector<Json> out;
    for (const auto& delivery : senders_.deliveries()) out.push_back(delivery.message.at("files"));
    return out;
  }
  // One inner list per embedding request, in the order sent, so both the batching and the order of
  // texts can be checked. Clearing the server's requests starts the collection anew.
  std::vector<std::vector<std::string>> embedded_texts() const {
    std::vector<std::vector<std::string>> out;
    for (const auto& request : embedding_->requests_to("/embeddings")) {
      out.push_back(request.json().at("texts").get<std::vector<std::string>>());
    }
    return out;
  }
  // Returns std::nullopt for any status but FAILED, so comparing with std::nullopt means "this
  // file did not fail". Only the IMAGE_OCR entry is looked at; a file without that entry makes
  // at() throw.
  static std::optional<FileIndexStatus> failed_status(const models::FileTaskBase& file) {
    const auto progresses = managers::get_file_progress_manager().get_file_progresses(file.uuid);
    const auto& progress = progresses->task_progress_map.at(FileTaskType::IMAGE_OCR);
    if (progress.status != models::FileProgressStatus::FAILED) return std::nullopt;
    return progress.index_status;
  }

  std::unique_ptr<FakeInferenceServer> embedding_;
  RecordingSenders senders_;
  // Must stay below senders_: it is built from that object's factory, and members are destroyed in
  // reverse order, so the factory is withdrawn before the recorder it refers to goes away.
  managers::ScopedSenderFactory use_senders_{senders_.factory()};
};

TEST_F(IndexTaskBaseTest, EntriesAreNumberedByItemPositionPerClassAndCarryTheFilesProcessFlow) {
  // The blank middle item leaves a gap, so the OCR entries are numbered 0 and 2 instead of 0 and
  // 1. The first item has a separate text to embed, to tell apart what is embedded from what is
  // delivered.
  const auto file = ocr_file("photo.png", {item("first", GeneratorType::IMAGE_OCR, "first, to embed"), item(""),
                                           item("third", GeneratorType::IMAGE_CAPTION)});
  // Three items of the second class on the same file. Their numbers start again at 0, giving 0, 1,
  // 2 after the OCR entries' 0, 2.
  store(plain_text::PlainTextTask::task_class(), file, {item("x", GeneratorType::PLAIN_TEXT), item("y"), item("z")});
  models::TaskInfo record;
  record.task_type = models::TaskType::OCR_INDEX_TASK;
  record.files = {file};
  OcrThenPlainTextIndex task(record);

  EXPECT_TRUE(task.run());

  const auto lists = delivered_files();
  ASSERT_EQ(lists.size(), 1u);
  ASSERT_EQ(lists[0].size(), 1u);
  const Json& data = lists[0][0];
  EXPECT_EQ(data.at("permanent_id"), "/data/photo.png");
  EXPECT_EQ(data.at("indexed_sync_id"), 0);
  EXPECT_EQ(data.at("status"), 0);
  EXPECT_EQ(data.at("file_task_type"), "image_ocr");
  std::vector<std::pair<int, std::string>> numbered;
  for (const auto& entry : data.at("content_list")) {
    numbered.emplace_back(entry.at("content_serial_number").get<int>(), entry.at("content").get<std::string>());
    // The first name was recorded by ocr_file, the second is the descriptor the test class
    // borrowed. The same flow is expected on entries of both result classes, since it comes from
    // the file's progress for the task's kind and not from the class that made the item.
    EXPECT_EQ(entry.at("generator_info").at("process_flow"), Json::array({"OcrTask", "OcrIndexTask"}));
    // Four is the vector length of the fake server when started with its default dimension, as the
    // fixture does.
    EXPECT_EQ(entry.at("vector").size(), 4u);
  }
  EXPECT_THAT(numbered, ElementsAre(std::pair{0, "first"}, std::pair{2, "third"}, std::pair{0, "x"}, std::pair{1, "y"},
                                    std::pair{2, "z"}));
  const Json& first = data.at("content_list")[0];
  EXPECT_EQ(first.at("generator_type"), "image_ocr");
  EXPECT_EQ(first.at("extra_info").at("embedding_content"), "first, to embed");
  EXPECT_EQ(data.at("content_list")[1].at("generator_type"), "image_caption");
  // The item's text to embed is embedded; the content is what is delivered.
  EXPECT_THAT(embedded_texts(), ElementsAre(ElementsAre("first, to embed", "third", "x", "y", "z")));
  // "first, to embed" has 15 characters while the content "first" has 5, so 15 proves that the
  // vector belongs to the text meant for embedding.
  EXPECT_EQ(first.at("vector")[0], 15.0);  // the fake's first number: the text's length
  EXPECT_THAT(task.get_new_subtasks(), IsEmpty());
}

TEST_F(IndexTaskBaseTest, OneListPerOrlaIdInFirstSeenOrderAllEmbeddedBeforeTheFirstDelivery) {
  // a2 comes after b but shares orla_id "A" with a1, so it joins the first list: the lists are A
  // with a1 and a2, then B, then the one without an orla_id.
  const auto a1 = ocr_file("a1.png", items("a1", 1), "A");
  const auto b = ocr_file("b.png", items("b", 1), "B");
  const auto a2 = ocr_file("a2.png", items("a2", 1), "A");
  const auto none = ocr_file("none.png", items("none", 1));
  std::vector<std::size_t> embedded_at_delivery;
  // Notes how many embedding requests the server had seen when each delivery began. If lists were
  // embedded and delivered in turn this would give 1, 2, 3; embedding everything first gives 3, 3,
  // 3.
  senders_.before_each_call([&] { embedded_at_delivery.push_back(embedding_->requests_to("/embeddings").size()); });

  EXPECT_TRUE(run_ocr_index({a1, b, a2, none}));

  const auto deliveries = senders_.deliveries();
  ASSERT_EQ(deliveries.size(), 3u);
  EXPECT_EQ(deliveries[0].orla_id, "A");
  EXPECT_EQ(deliveries[1].orla_id, "B");
  EXPECT_EQ(deliveries[2].orla_id, std::nullopt);
  std::vector<std::vector<std::string>> ids;
  for (const auto& list : delivered_files()) {
    ids.emplace_back();
    for (const auto& data : list) ids.back().push_back(data.at("permanent_id"));
  }
  EXPECT_THAT(ids, ElementsAre(ElementsAre("/data/a1.png", "/data/a2.png"), ElementsAre("/data/b.png"),
                               ElementsAre("/data/none.png")));
  // The four texts would fit in one request, yet three are sent, because a batch may span the
  // files of a list but never two lists.
  EXPECT_THAT(embedded_texts(), ElementsAre(ElementsAre("a1 0", "a2 0"), ElementsAre("b 0"), ElementsAre("none 0")));
  EXPECT_THAT(embedded_at_delivery, ElementsAre(3u, 3u, 3u));
  // One reservation per list.
  EXPECT_EQ(embedding_->requests_to("/acquire_resource").size(), 3u);
  EXPECT_EQ(embedding_->requests_to("/release_resource").size(), 3u);
}

TEST_F(IndexTaskBaseTest, EmbeddingRequestsCarryTheBatchSizeOfTextsAcrossFilesOrAllOfThemWhenNotPositive) {
  // Each run has 5 + 0 + 6 = 11 entries. A size of 8 gives 8 and 3, a size of 4 gives 4, 4 and 3,
  // and a size of 0 or -1 puts all 11 in one request.
  const std::vector<std::pair<std::string, std::vector<std::size_t>>> cases = {
      {"8", {8, 3}}, {"4", {4, 4, 3}}, {"0", {11}}, {"-1", {11}}};
  for (const auto& [batch_size, sizes] : cases) {
    SCOPED_TRACE(batch_size);
    ::setenv("EMBEDDING_BATCH_SIZE", batch_size.c_str(), 1);
    // embedded_texts reads all requests the server has kept, so without this the sizes of earlier
    // cases would be counted again.
    embedding_->clear_requests();
    const auto first = ocr_file("first.png", items("first", 5));
    // A file without entries between two others must neither end a batch nor stop the packer
    // before the third file.
    const auto empty = ocr_file("empty.png", {});
    const auto third = ocr_file("third.png", items("third", 6));

    EXPECT_TRUE(run_ocr_index({first, empty, third}));

    std::vector<std::size_t> request_sizes;
    for (const auto& texts : embedded_texts()) request_sizes.push_back(texts.size());
    EXPECT_EQ(request_sizes, sizes);
    // With 8 per batch, the first request takes all 5 texts of the first file and the first 3 of
    // the third, which shows that a batch crosses file borders.
    if (batch_size == "8") {
      EXPECT_THAT(embedded_texts()[0],
                  ElementsAre("first 0", "first 1", "first 2", "first 3", "first 4", "third 0", "third 1", "third 2"));
    }
    // The next case queues files of the same names again, so the queue and progress of this one
    // have to go first.
    managers::get_file_queue_manager().clear_files();
    managers::get_file_progress_manager().delete_all_file_progress();
  }
}

TEST_F(IndexTaskBaseTest, WithEmbeddingSwitchedOffNothingReachesTheServerAndEntriesGoWithoutVectors) {
  // Either switch alone must be enough to stop embedding, so each is turned off by itself.
  for (const auto& update :
       {config::TaskConfigUpdate{.enabled = false}, config::TaskConfigUpdate{.embedding_enabled = false}}) {
    // Everything is switched on again before the case's own change, so the second case runs with
    // embedding off alone and not with indexing still off from the first.
    config::update_task_config({true, true, std::nullopt, true, true, true});
    config::update_task_config(update);
    embedding_->clear_requests();
    senders_.before_each_call({});
    testing::LogCapture log(ai_service::utils::logger::get_scheduler_logger().name());
    const auto file = ocr_file("off.png", items("off", 2));
    const auto other = ocr_file("off-other.png", items("other", 1), "B");

    EXPECT_TRUE(run_ocr_index({file, other}));

    // Checks all requests and not only those to "/embeddings": with embedding off, not even a
    // reservation may be made.
    EXPECT_THAT(embedding_->requests(), IsEmpty());
    const auto lists = delivered_files();
    // Each case delivers two lists and the recorder keeps the earlier ones, so there are 2 after
    // the first case and 4 after the second. The list at size - 2 is therefore this case's first,
    // the one holding off.png.
    ASSERT_GE(lists.size(), 2u);
    EXPECT_TRUE(lists[lists.size() - 2][0].at("content_list")[0].at("vector").is_null());
    const auto info = log.messages(LogLevel::INFO);
    // One message per list, and the two files have different orla_ids. The log capture is created
    // inside the loop, so the earlier case's messages are not counted.
    EXPECT_EQ(std::count(info.begin(), info.end(), "Embedding is disabled, skipping embedding update"), 2);
    managers::get_file_queue_manager().clear_files();
    managers::get_file_progress_manager().delete_all_file_progress();
  }
}

TEST_F(IndexTaskBaseTest, AListWithoutEntriesIsStillReservedAndDeliveredButSendsNoText) {
  testing::LogCapture log(ai_service::utils::logger::get_scheduler_logger().name());
  // Both items are blank and skipped, which leaves a readable file with no entries. That is not a
  // failure: the file stays in its list and is delivered with status 0.
  const auto file = ocr_file("blank.png", {item(""), item("")});

  EXPECT_TRUE(run_ocr_index({file}));

  // Unlike the run with embedding switched off, the reservation is taken and given back even
  // though there is no batch to send.
  EXPECT_EQ(embedding_->requests_to("/acquire_resource").size(), 1u);
  EXPECT_EQ(embedding_->requests_to("/release_resource").size(), 1u);
  EXPECT_THAT(embedding_->requests_to("/embeddings"), IsEmpty());
  const auto lists = delivered_files();
  ASSERT_EQ(lists.size(), 1u);
  EXPECT_EQ(lists[0][0].at("status"), 0);
  EXPECT_THAT(lists[0][0].at("content_list"), IsEmpty());
  EXPECT_THAT(log.messages(LogLevel::INFO), ::testing::Contains("Posted 1 files to database"));
}

TEST_F(IndexTaskBaseTest, AShortEmbeddingReplyDeliversNothingAndTheStageFailsEveryFile) {
  // Different orla_ids put the files in separate lists, so the first list is fully embedded before
  // the second one fails. That makes it visible that even the finished list is held back.
  const auto a = ocr_file("short-a.png", items("a", 2), "A");
  const auto b = ocr_file("short-b.png", items("b", 2), "B");
  // List A is embedded; list B's reply lacks a vector.
  embedding_->script("POST", "/embeddings",
                     {FakeReply::success({{"embeddings", Json::array({Json::array({1.0}), Json::array({2.0})})}}),
                      FakeReply::success({{"embeddings", Json::array({Json::array({1.0})})}})});
  const double text_lens = metric("embedding_text_lens");
  const double embedding_runs = metric("fn:invocation_count:update_embedding");
  const double deliveries = metric("fn:invocation_count:set_content");
  testing::LogCapture log(ai_service::utils::logger::get_scheduler_logger().name());

  // Built by hand instead of through run_ocr_index because the same record is handed to the stage
  // runner further down.
  models::TaskInfo record;
  record.task_type = models::TaskType::OCR_INDEX_TASK;
  record.files = {a, b};
  try {
    OcrIndexTask(record).run();
    ADD_FAILURE() << "no error";
  } catch (const exceptions::CommonServerError& error) {
    EXPECT_STREQ(error.what(), "Failed to update embedding");
  }
  EXPECT_THAT(senders_.deliveries(), IsEmpty());
  // The embedding context adds its own line as it is left.
  const auto errors = log.messages(LogLevel::ERROR);
  ASSERT_FALSE(errors.empty());
  EXPECT_EQ(errors[0], "Failed to update embedding for content data");
  // Two texts for each of the two lists, 2 + 2 = 4. The texts of the failing request count too,
  // since they were sent before the reply turned out to be short.
  EXPECT_EQ(metric("embedding_text_lens"), text_lens + 4);
  // The embedding phase is not counted when it ends in an exception, and the delivery phase is
  // never entered, so neither count moves.
  EXPECT_EQ(metric("fn:invocation_count:update_embedding"), embedding_runs);
  EXPECT_EQ(metric("fn:invocation_count:set_content"), deliveries);
  // Both reservations were given back.
  EXPECT_EQ(embedding_->requests_to("/release_resource").size(), 2u);

  // Run by the stage runner, the error fails the record's files with TASK_LEVEL_FAILED.
  embedding_->script("POST", "/embeddings", {FakeReply::success({{"embeddings", Json::array()}})});
  // The runner takes its records from a task folder, so the record is written to one of its own,
  // which the test removes at the end.
  const auto task_dir = testing::service_folders().root / "index_runner_tasks";
  managers::task_info::TaskInfoManager task_mgr(task_dir, "task_");
  task_mgr.create_task(record);
  scheduler::StageRunner runner(task_mgr, log.logger());
  runner.run_task_stages({{models::TaskType::OCR_INDEX_TASK,
                           &OcrIndexTask::task_class(),
                           {ai_service_common::config::ServiceFrontend::QUORVA}}});
  // The reply without vectors ends the run for the whole record, so both files fail although they
  // belong to different lists.
  EXPECT_EQ(failed_status(a), FileIndexStatus::TASK_LEVEL_FAILED);
  EXPECT_EQ(failed_status(b), FileIndexStatus::TASK_LEVEL_FAILED);
  EXPECT_THAT(senders_.deliveries(), IsEmpty());
  std::filesystem::remove_all(task_dir);
}

TEST_F(IndexTaskBaseTest, AFailedDeliveryFailsOnlyTheFilesOfItsList) {
  testing::LogCapture log(ai_service::utils::logger::get_scheduler_logger().name());
  const auto a = ocr_file("deliver-a.png", items("a", 1), "A");
  const auto b1 = ocr_file("deliver-b1.png", items("b", 1), "B");
  const auto b2 = ocr_file("deliver-b2.png", items("b", 1), "B");
  const auto c = ocr_file("deliver-c.png", items("c", 1), "C");
  int calls = 0;
  // The lists go out in the order A, B, C, so the second call is the delivery of B. Throwing
  // before the call means B is never recorded, which leaves A and C as the two deliveries.
  senders_.before_each_call([&] {
    if (++calls == 2) throw std::runtime_error("receiver down");
  });
  const double deliveries = metric("fn:invocation_count:set_content");

  EXPECT_TRUE(run_ocr_index({a, b1, b2, c}));

  const auto delivered = senders_.deliveries();
  ASSERT_EQ(delivered.size(), 2u);
  EXPECT_EQ(delivered[0].orla_id, "A");
  EXPECT_EQ(delivered[1].orla_id, "C");
  EXPECT_EQ(failed_status(a), std::nullopt);
  // b1 and b2 share the orla_id "B" and so the one delivery that failed; both take the failure,
  // while the files of the lists before and after it are untouched.
  EXPECT_EQ(failed_status(b1), FileIndexStatus::API_SET_CONTENT_FAILED);
  EXPECT_EQ(failed_status(b2), FileIndexStatus::API_SET_CONTENT_FAILED);
  EXPECT_EQ(failed_status(c), std::nullopt);
  const auto errors = log.messages(LogLevel::ERROR);
  EXPECT_THAT(errors, ::testing::Contains("Failed to post files to database"));
  EXPECT_THAT(errors, ::testing::Contains("Failed to post index data"));
  // The closing success message still comes last, because a failed delivery marks its files but
  // does not fail the run.
  EXPECT_EQ(log.messages(LogLevel::INFO).back(), "Successfully posted index data");
  // The count is per run and not per list: three delivery attempts, one of them failed, add 1.
  EXPECT_EQ(metric("fn:invocation_count:set_content"), deliveries + 1);
}

TEST_F(IndexTaskBaseTest, AFileWhoseEarlierPointsCouldNotBeDeletedFailsAloneAndTheOthersAreDelivered) {
  testing::FakeRovozoStore store;
  const std::string collection = "test_collection";
  // Vectors as long as the fake embedding server's, which fills them.
  store.add_collection(collection, Json{{"vectors", {{"size", testing::FakeServerOptions().embedding_dimension}}}});
  // Takes the place of the fixture's recording factory for the rest of this test, so the task
  // delivers through the real Rovozo sender to the fake store and senders_ sees nothing.
  managers::ScopedSenderFactory use_rovozo([&](const factory::SenderOptions&) {
    return std::unique_ptr<ai_service::utils::sender::DataSender>(
        std::make_unique<ai_service::utils::sender::RovozoIndexDataSender>("127.0.0.1", store.port(), collection));
  });
  const auto a = ocr_file("rovozo-a.png", items("a", 2));
  const auto b = ocr_file("rovozo-b.png", items("b", 2));
  const auto c = ocr_file("rovozo-c.png", items("c", 1));
  // The old point has serial number 9 while the new entries of a and b are 0 and 1, so writing the
  // new points cannot overwrite it. It disappears only if the sender deletes the file's earlier
  // points by their index data uuid.
  const auto old_point = [&](const models::FileTaskBase& file) {
    return Json{{"id", models::point_id(file.uuid, GeneratorType::IMAGE_OCR, 9)},
                {"vector", std::vector<double>(testing::FakeServerOptions().embedding_dimension, 1.0)},
                {"payload", {{"index_data_uuid", models::index_data_uuid(file.uuid, GeneratorType::IMAGE_OCR)}}}};
  };
  store.put_point(collection, old_point(a));
  store.put_point(collection, old_point(b));
  // Only the deletion for b is refused. All three files are without an orla_id and travel in one
  // list, so this checks a list taken in part, not one that fails as a whole.
  store.refuse_deletions_of(models::index_data_uuid(b.uuid, GeneratorType::IMAGE_OCR), FakeReply::text("busy", 500));

  EXPECT_TRUE(run_ocr_index({a, b, c}));

  EXPECT_EQ(failed_status(a), std::nullopt);
  EXPECT_EQ(failed_status(b), FileIndexStatus::API_SET_CONTENT_FAILED);
  EXPECT_EQ(failed_status(c), std::nullopt);
  // a and c hold their new points only; b keeps its earlier point and got none of its new ones.
  std::vector<std::string> ids;
  for (const auto& point : store.points(collection)) ids.push_back(point.at("id"));
  // a loses point 9 and gains 0 and 1, b keeps only 9, and c, which had no earlier point, gains 0.
  std::vector<std::string> expected = {models::point_id(a.uuid, GeneratorType::IMAGE_OCR, 0),
                                       models::point_id(a.uuid, GeneratorType::IMAGE_OCR, 1),
                                       models::point_id(b.uuid, GeneratorType::IMAGE_OCR, 9),
                                       models::point_id(c.uuid, GeneratorType::IMAGE_OCR, 0)};
  std::sort(expected.begin(), expected.end());  // the store lists its points by id
  EXPECT_EQ(ids, expected);
}

TEST_F(IndexTaskBaseTest, AFileThatCannotBeReadFailsAloneAndIsNamedEvenWithoutAPath) {
  testing::LogCapture log(ai_service::utils::logger::get_scheduler_logger().name());
  const auto fine = ocr_file("fine.png", items("fine", 1));
  // Queued and with progress, but no OCR result is ever stored for it, so reading the result back
  // is what fails.
  auto missing = testing::path_task("/data/missing.png", {FileTaskType::IMAGE_OCR});
  managers::get_file_queue_manager().add_files(std::vector{missing});
  // Stored by a producer that did not say what it is.
  const auto anonymous = ocr_file("anonymous.png", {item("who made me", std::nullopt)});
  // Its path cannot be resolved any more: not in the queue.
  const auto left = testing::file_task("quorva-left", models::UuidType::QUORVA_UUID, {FileTaskType::IMAGE_OCR});
  // The result is there, so the only thing wrong with this file is that its path cannot be looked
  // up.
  store(ocr::OcrTask::task_class(), left, items("left", 1));
  // These two were not made by ocr_file, so their progress entries have to be set here.
  for (const auto& file : {missing, left}) {
    managers::get_file_progress_manager().set_file_progress(file, models::FileProgressStatus::IN_PROGRESS);
  }

  EXPECT_TRUE(run_ocr_index({missing, fine, anonymous, left}));

  // Three different causes, namely no stored result, an item without a generator type and an
  // unresolvable path, all end in the same status.
  EXPECT_EQ(failed_status(missing), FileIndexStatus::UNKNOWN_ERROR);
  EXPECT_EQ(failed_status(anonymous), FileIndexStatus::UNKNOWN_ERROR);
  EXPECT_EQ(failed_status(left), FileIndexStatus::UNKNOWN_ERROR);
  EXPECT_EQ(failed_status(fine), std::nullopt);
  const auto lists = delivered_files();
  ASSERT_EQ(lists.size(), 1u);
  ASSERT_EQ(lists[0].size(), 1u);
  EXPECT_EQ(lists[0][0].at("permanent_id"), "/data/fine.png");
  std::vector<std::string> load_failures;
  // Collects every error of the run, so the comparison below also proves that nothing else was
  // logged as an error. The messages come in record order, and the file without a path is named by
  // its uuid.
  for (const auto& record : log.records()) {
    if (record.level != LogLevel::ERROR) continue;
    load_failures.push_back(record.message);
    EXPECT_TRUE(record.trace.has_value());
  }
  EXPECT_THAT(load_failures, ElementsAre("Failed to load file /data/missing.png",
                                         "Failed to load file /data/anonymous.png", "Failed to load file quorva-left"));
}

TEST_F(IndexTaskBaseTest, ARecordLeftWithoutFilesCallsNothingAndSucceeds) {
  testing::LogCapture log(ai_service::utils::logger::get_scheduler_logger().name());
  const auto cancelled = ocr_file("cancelled.png", items("c", 1));
  // Replaces the IN_PROGRESS that ocr_file set. The stored result is still readable, so it is the
  // status alone that keeps the file out of the run.
  managers::get_file_progress_manager().set_file_progress(cancelled, models::FileProgressStatus::CANCELLED);
  const double embedding_runs = metric("fn:invocation_count:update_embedding");

  EXPECT_TRUE(run_ocr_index({cancelled}));

  EXPECT_THAT(embedding_->requests(), IsEmpty());
  EXPECT_THAT(senders_.deliveries(), IsEmpty());
  EXPECT_THAT(log.messages(LogLevel::INFO), ElementsAre("Successfully posted index data"));
  // With no list to embed the phase is still entered and completed, so it is counted once.
  EXPECT_EQ(metric("fn:invocation_count:update_embedding"), embedding_runs + 1);
}

TEST_F(IndexTaskBaseTest, EachIndexKindReadsItsOwnProcessingResultAndFilesItUnderItsKind) {
  using models::TaskType;
  // Ties an index class to its task type, the file kind it writes and the processing class whose
  // result it must read. Holding references is fine because descriptors live for the whole
  // process.
  struct Kind {
    const tasks::TaskClass& index;
    TaskType index_type;
    FileTaskType kind;
    const tasks::TaskClass& processing;
  };
  const std::vector<Kind> kinds = {
      {ImageCaptionIndexTask::task_class(), TaskType::IMAGE_CAPTION_INDEX_TASK, FileTaskType::IMAGE_CAPTION,
       image::ImageCaptionTask::task_class()},
      {FaceRecognitionIndexTask::task_class(), TaskType::FACE_RECOGNITION_INDEX_TASK, FileTaskType::FACE_RECOGNITION,
       face::FaceRecognitionTask::task_class()},
      {OcrIndexTask::task_class(), TaskType::OCR_INDEX_TASK, FileTaskType::IMAGE_OCR, ocr::OcrTask::task_class()},
      {DocumentTextIndexTask::task_class(), TaskType::DOCUMENT_TEXT_INDEX_TASK, FileTaskType::DOCUMENT_TEXT,
       document::DocumentTextMergeTask::task_class()},
      {DocumentOcrIndexTask::task_class(), TaskType::DOCUMENT_IMAGE_OCR_INDEX_TASK, FileTaskType::DOCUMENT_IMAGE_OCR,
       document::DocumentOcrTask::task_class()},
      {DocumentImageCaptionIndexTask::task_class(), TaskType::DOCUMENT_IMAGE_CAPTION_INDEX_TASK,
       FileTaskType::DOCUMENT_IMAGE_CAPTION, document::DocumentImageCaptionTask::task_class()},
      {PlainTextIndexTask::task_class(), TaskType::PLAIN_TEXT_INDEX_TASK, FileTaskType::PLAIN_TEXT,
       plain_text::PlainTextTask::task_class()},
  };
  for (const auto& k : kinds) {
    SCOPED_TRACE(k.index.name());
    // The index class name in the path gives each kind a file of its own. The ".png" ending is
    // kept even for the document and plain text kinds.
    const auto file = testing::path_task("/data/kind-" + k.index.name() + ".png", {k.kind});
    managers::get_file_queue_manager().add_files(std::vector{file});
    // The processing class's name is recorded as the step already done, so the expected process
    // flow is that name followed by the index class's own.
    managers::get_file_progress_manager().set_file_progress(file, models::FileProgressStatus::IN_PROGRESS, std::nullopt,
                                                            k.processing.name());
    // Image captions are stored as BaseImageInfos rather than IndexContents, so this kind needs
    // its own way of saving. Comparing addresses works because each class has a single descriptor
    // object.
    if (&k.processing == &image::ImageCaptionTask::task_class()) {
      ai_service_common::models::BaseImageInfos infos;
      infos.captions.insert({"described", std::nullopt});
      FileUtils::save_record_object(k.processing.get_result_path(FileTaskWrapper(file)), infos);
    } else {
      store(k.processing, file, {item("described", GeneratorType::IMAGE_CAPTION)});
    }
    models::TaskInfo record;
    record.task_type = k.index_type;
    record.files = {file};
    // Creating the task through its descriptor, as opposed to calling a constructor, also checks
    // that the descriptor makes the right class. The reference cast below throws if the object is
    // not an index task.
    const auto task = k.index.create(record);
    EXPECT_EQ(k.index.get_task_type(), k.index_type);
    EXPECT_EQ(dynamic_cast<IndexTaskBase&>(*task).file_task_type(), k.kind);

    EXPECT_TRUE(task->run());

    EXPECT_THAT(task->get_new_subtasks(), IsEmpty());
    const auto lists = delivered_files();
    ASSERT_FALSE(lists.empty());
    // Deliveries of the earlier kinds are still recorded, so the last one is this kind's.
    const Json& data = lists.back()[0];
    EXPECT_EQ(data.at("file_task_type"), models::to_string(k.kind));
    EXPECT_EQ(data.at("content_list")[0].at("content"), "described");
    EXPECT_EQ(data.at("content_list")[0].at("generator_info").at("process_flow"),
              Json::array({k.processing.name(), k.index.name()}));
  }

  // A document's image results are the merge's to read: without the merge result the
  // document fails, whatever the images' own results.
  const auto document = testing::path_task("/data/kind-unmerged.docx", {FileTaskType::DOCUMENT_IMAGE_OCR});
  managers::get_file_queue_manager().add_files(std::vector{document});
  // Stored under OcrTask, whereas the document OCR index reads the result of DocumentOcrTask,
  // which is left out on purpose to make the read fail.
  store(ocr::OcrTask::task_class(), document, items("image text", 1));
  models::TaskInfo record;
  record.task_type = TaskType::DOCUMENT_IMAGE_OCR_INDEX_TASK;
  record.files = {document};
  // Counted beforehand because the kinds above have already delivered; the run must add nothing,
  // yet still return true.
  const auto deliveries = senders_.deliveries().size();
  EXPECT_TRUE(DocumentOcrIndexTask(record).run());
  EXPECT_EQ(senders_.deliveries().size(), deliveries);
  // Read directly because failed_status only looks at the IMAGE_OCR entry, and this file's kind is
  // DOCUMENT_IMAGE_OCR.
  EXPECT_EQ(managers::get_file_progress_manager()
                .get_file_progresses(document.uuid)
                ->task_progress_map.at(FileTaskType::DOCUMENT_IMAGE_OCR)
                .index_status,
            FileIndexStatus::UNKNOWN_ERROR);
}

}  // namespace
}  // namespace ai_service::tasks::index
