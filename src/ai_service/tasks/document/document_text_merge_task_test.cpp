/*
 * Plants parsed documents as JSON on disk, runs the merge over one or more files and compares what
 * is stored with what the blocks should yield. A test makes a file with file(), puts its document
 * in place with write_document() and only then calls run(), because the task takes its input from
 * that path. Outcomes are read from the returned failure list, from the merge task's own result
 * file, and from the requests and log lines captured along the way. The file cache is deleted
 * after each test, so results do not carry over.
 */
#include "ai_service/tasks/document/document_text_merge_task.h"

#include "ai_service/tasks/document/document_base_task.h"
#include "ai_service/utils/logger/scheduler_logger.h"
#include "ai_service_common/utils/file_utils.h"
#include "tests/support/embedding_server_sandbox.h"
#include "tests/support/file_tasks.h"
#include "tests/support/file_text.h"
#include "tests/support/log_capture.h"
#include "tests/support/server_task_harness.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace ai_service::tasks::document {
namespace {

namespace fs = std::filesystem;
using ai_service_common::record::Json;
using ai_service_common::utils::LogLevel;
using models::FileIndexStatus;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Rows of cells as JSON arrays (a braced list alone would read pairs as object members).
Json rows(const std::vector<std::vector<std::string>>& cells) {
  // Starting from an explicit array makes an empty table come out as [] and not null. With cells
  // {{"h1", "h2"}, {"a", "b"}} the result is [["h1","h2"],["a","b"]].
  Json out = Json::array();
  for (const auto& row : cells) out.push_back(Json(row));
  return out;
}

// Starts from the three members shared by the blocks here and merges the type's own members in
// with update(), which overwrites on equal keys, so a test could replace even the highlight
// through `members`. A nullptr highlight is stored as JSON null.
Json block(const std::string& type, Json highlight, Json members) {
  Json b = {{"highlight", std::move(highlight)}, {"metadata", nullptr}, {"block_type", type}};
  b.update(members);
  return b;
}

class DocumentTextMergeTaskTest : public ::testing::Test {
 protected:
  void SetUp() override { embedding_.settings().set_env("SERVICE_FRONTEND", "Tessel"); }
  // Removes the whole cache folder, inputs and results alike; write_document() recreates the
  // folders it needs.
  void TearDown() override { fs::remove_all(ai_service_common::utils::get_service_file_cache_path()); }

  // Only the uuid varies between files, so it is what tells them apart in the failure list and the
  // log lines.
  static managers::FileTaskWrapper file(const std::string& uuid) {
    return managers::FileTaskWrapper(ai_service::testing::file_task(
        uuid, models::UuidType::QUORVA_UUID, {models::FileTaskType::DOCUMENT_TEXT}, "orla1"));
  }
  static void write_document(const managers::FileTaskWrapper& f, const Json& blocks) {
    // The path is that of DocumentBaseTask, not of the merge task: this is the merge's input,
    // while result_path() below is its output.
    const auto path = DocumentBaseTask::task_class().get_result_path(f);
    fs::create_directories(path.parent_path());
    ai_service::testing::write_file(path, Json{{"index_content_type", "document"}, {"blocks", blocks}}.dump());
  }
  static fs::path result_path(const managers::FileTaskWrapper& f) {
    return DocumentTextMergeTask::task_class().get_result_path(f);
  }
  static models::IndexContents stored(const managers::FileTaskWrapper& f) {
    return ai_service_common::utils::FileUtils::load_record_object<models::IndexContents>(result_path(f));
  }
  // Calls _run() directly on a task built over `info`. The task takes the record by reference, so
  // `info` has to be filled before the task is built and must outlive it.
  models::TaskResult run(const std::vector<managers::FileTaskWrapper>& files) {
    models::TaskInfo info;
    info.task_type = models::TaskType::DOCUMENT_TEXT_MERGE_TASK;
    for (const auto& f : files) info.files.insert(f);
    ai_service::testing::WithOpenRun<DocumentTextMergeTask> task(info);
    return task._run();
  }

  ai_service::testing::EmbeddingServerSandbox embedding_;
};

// Nine blocks in mixed order must give four contents: one for the title and two texts, two for the
// full tables and one for the sparse table. The sparse table stands first in the document and must
// still come out last.
TEST_F(DocumentTextMergeTaskTest, TextComesFirstThenFullTablesThenSparseTablesWithTheirHighlights) {
  const auto f = file("doc-order");
  const Json sparse_cells = Json::array({Json::array({0, 0, "x"})});
  write_document(f, Json::array({
                        block("sparse_table", {{"s", 1}}, {{"table_name", "Sparse one"}, {"table_data", sparse_cells}}),
                        block("full_table", {{"t", 1}}, {{"table_data", rows({{"h1", "h2"}, {"a", "b"}})}}),
                        block("title", {{"p", 1}}, {{"text", "Title"}}),
                        block("comment", {{"c", 1}}, {{"text", "not indexed"}}),
                        block("text", {{"p", 2}}, {{"text", "first words"}}),
                        block("text", {{"p", 3}}, {{"text", "   "}}),
                        block("image", {{"i", 1}}, {{"image_path", "/x/a.png"}}),
                        block("full_table", {{"t", 2}}, {{"table_data", rows({{"k"}, {"v"}})}}),
                        block("text", {{"p", 4}}, {{"text", "second words"}}),
                    }));

  const auto result = run({f});

  EXPECT_TRUE(result.success);
  EXPECT_THAT(result.failed_file_list, IsEmpty());
  const auto contents = stored(f).contents;
  // An assertion that stops the test, since the lines below index up to contents[3].
  ASSERT_EQ(contents.size(), 4u);
  for (const auto& content : contents) {
    EXPECT_EQ(content.generator_type, models::GeneratorType::DOCUMENT_TEXT);
    EXPECT_EQ(content.highlight_info.highlight_type, models::HighlightInfoType::DOCUMENT);
  }
  // One text segment: the title and the non-blank texts, with the highlights of the blocks
  // it covers.
  EXPECT_EQ(contents[0].content, "Title\nfirst words\nsecond words");
  // The highlight with "p" 3 is absent: the blank text block adds neither a line to the content
  // nor an entry to the list.
  EXPECT_EQ(contents[0].highlight_info.info, Json::array({{{"p", 1}}, {{"p", 2}}, {{"p", 4}}}));
  // Full tables in document order, each with its own highlight, then the sparse table.
  EXPECT_EQ(contents[1].content, "| h1 | h2 |\n| --- | --- |\n| a | b |");
  // A table's single highlight is wrapped in a list too, so text and table contents share one
  // shape: [{"t":1}] here, three entries above.
  EXPECT_EQ(contents[1].highlight_info.info, Json::array({{{"t", 1}}}));
  EXPECT_EQ(contents[2].highlight_info.info, Json::array({{{"t", 2}}}));
  // The expected content is the table's name alone; the cell "x" does not appear in it.
  EXPECT_EQ(contents[3].content, "Sparse one");
  EXPECT_EQ(contents[3].highlight_info.info, Json::array({{{"s", 1}}}));
}

// Covers both ways of having nothing to index: blocks that are all of ignored kinds, and no blocks
// at all.
TEST_F(DocumentTextMergeTaskTest, ADocumentWithoutTextOrTablesStoresNoContentsAndCallsNoServer) {
  const auto f = file("doc-nothing");
  write_document(f, Json::array({block("comment", nullptr, {{"text", "c"}}), block("note", nullptr, {{"text", "n"}}),
                                 block("image", nullptr, {{"image_path", "/x/a.png"}})}));
  const auto g = file("doc-empty");
  write_document(g, Json::array());

  const auto result = run({f, g});

  EXPECT_THAT(result.failed_file_list, IsEmpty());
  // The comparison is on the exact text, so it also fixes the four-space indentation and the
  // missing final newline. A file is written even for empty contents, which keeps "nothing to
  // index" distinct from "no result", where the reader throws.
  EXPECT_EQ(ai_service::testing::read_file(result_path(f)), "{\n    \"contents\": []\n}");
  EXPECT_EQ(ai_service::testing::read_file(result_path(g)), "{\n    \"contents\": []\n}");
  EXPECT_THAT(embedding_.paths(), IsEmpty());
}

// Puts two failing files ahead of a good one, so the last check shows that the run continues after
// each failure.
TEST_F(DocumentTextMergeTaskTest, AFileWithoutParsedDocumentFailsAloneAndKeepsItsEarlierResult) {
  const auto missing = file("doc-missing");
  fs::create_directories(result_path(missing).parent_path());
  // Planted before the run to show that a failing merge leaves an existing result file untouched.
  ai_service::testing::write_file(result_path(missing), "earlier result");
  const auto invalid = file("doc-invalid");
  // This block has a type but no text, highlight or metadata, so the document exists and still
  // cannot be merged.
  write_document(invalid, Json::array({Json{{"block_type", "text"}}}));
  const auto fine = file("doc-fine");
  write_document(fine, Json::array({block("text", nullptr, {{"text", "some words"}})}));
  // Has to be in place before run(), or the error lines would be missed.
  ai_service::testing::LogCapture log(ai_service::utils::logger::get_scheduler_logger().name());

  const auto result = run({missing, invalid, fine});

  // Failures of single files do not clear `success`; they show only in the list, here in the order
  // the files were added.
  EXPECT_TRUE(result.success);
  ASSERT_EQ(result.failed_file_list.size(), 2u);
  EXPECT_EQ(result.failed_file_list[0].file.uuid, "doc-missing");
  EXPECT_EQ(result.failed_file_list[0].status, FileIndexStatus::UNKNOWN_ERROR);
  EXPECT_EQ(result.failed_file_list[1].file.uuid, "doc-invalid");
  // The files are not queued, so their paths cannot be read: the lines name the uuids.
  EXPECT_THAT(log.messages(LogLevel::ERROR),
              ElementsAre("Error merging file doc-missing", "Error merging file doc-invalid"));
  EXPECT_EQ(ai_service::testing::read_file(result_path(missing)), "earlier result");
  // No earlier result was planted for this file, so a failure must leave nothing behind, not even
  // an empty result.
  EXPECT_FALSE(fs::exists(result_path(invalid)));
  // The index stage's reader raises for a file without result, never answers empty contents.
  EXPECT_THROW(DocumentTextMergeTask::task_class().get_index_contents(invalid),
               ai_service_common::utils::FileNotFoundError);
  EXPECT_EQ(DocumentTextMergeTask::task_class().get_index_contents(fine).contents.size(), 1u);
}

}  // namespace
}  // namespace ai_service::tasks::document
