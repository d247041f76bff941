/*
 * Drives the Rovozo sender against a fake store listening on the loopback address, and checks
 * which requests go out, in which order, and which points the store holds afterwards. The helpers
 * build the delivered lists and the points of an earlier delivery; the fixture supplies a queue
 * with two files, a log capture and the store. A test first prepares the collection and scripts
 * failures, then delivers, then compares the recorded calls, their bodies and the remaining
 * points. GoogleTest builds a new fixture per test, so nothing carries over, but within one test
 * the recorded requests pile up until they are cleared.
 */
#include "ai_service/utils/sender/rovozo_index_data_sender.h"

#include "ai_service/models/index_data.h"
#include "ai_service/models/rovozo_payload.h"
#include "ai_service/utils/sender/undelivered_files_error.h"
#include "ai_service_common/exceptions/not_implemented_error.h"
#include "ai_service_common/record/record.h"
#include "tests/fakes/fake_rovozo_store.h"
#include "tests/support/file_tasks.h"
#include "tests/support/log_capture.h"
#include "tests/support/scripted_file_info_source.h"
#include "tests/support/settings_sandbox.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace ai_service::utils::sender {
namespace {

using ai_service_common::record::Json;
using ai_service_common::utils::LogLevel;
using models::GeneratorType;
using testing::FakeReply;

// The sender's constructor refuses names the configuration does not know, so this has to be a
// configured one. The two paths below spell the name out again and must change with it.
constexpr const char* kCollection = "test_collection";
// Paths without a query: replies are injected and requests counted by the bare path, while the
// recorded targets also carry "?wait=true", which the expectations append themselves.
const std::string kPoints = "/collections/test_collection/points";
const std::string kDelete = "/collections/test_collection/points/delete";

// One content as a generator would deliver it. The serial number and the type go into the point
// id, and the type also decides which earlier points are deleted.
models::IndexDataContent content(std::int64_t serial, GeneratorType type, std::string text) {
  models::IndexDataContent c;
  c.content_serial_number = serial;
  c.content = std::move(text);
  c.generator_type = type;
  // 768 numbers, the same size that the creation request in the first test asks for.
  c.vector = std::vector<double>(768, 0.25);
  c.generator_info.process_flow = {"DocumentConvertTask"};
  c.extra_info.highlight_info = models::HighlightInfo::get_unknown_info();
  return c;
}

// The task type stays DOCUMENT_TEXT even when the contents are IMAGE_OCR: the pairs in these tests
// come from each content's own generator type, not from this field.
models::IndexData file_data(std::string id, std::vector<models::IndexDataContent> contents) {
  models::IndexData data;
  data.permanent_id = std::move(id);
  data.content_list = std::move(contents);
  data.file_task_type = models::FileTaskType::DOCUMENT_TEXT;
  return data;
}

// The sender takes JSON, so the list goes through the record serialiser; the tests then need not
// repeat its field names.
Json message(std::vector<models::IndexData> files) {
  models::IndexDataList list;
  list.files = std::move(files);
  return ai_service_common::record::to_json(list);
}

// A point left by an earlier delivery. Its payload holds only index_data_uuid, the key the
// deletion filter matches on. The chunk number shows up in the id alone, so a number the new
// contents do not use, such as 9, tells an old point from a new one.
Json old_point(const std::string& permanent_id, GeneratorType type, std::int64_t chunk) {
  return {{"id", models::point_id(permanent_id, type, chunk)},
          {"vector", std::vector<double>(768, 1.0)},
          {"payload", {{"index_data_uuid", models::index_data_uuid(permanent_id, type)}}}};
}

// Keeps the order of the array, so an expected list must be in the store's own order.
std::vector<std::string> ids_of(const Json& points) {
  std::vector<std::string> ids;
  for (const auto& point : points) ids.push_back(point["id"]);
  return ids;
}

class RovozoSenderTest : public ::testing::Test {
 protected:
  // Both files are queued under their paths, which the tests use as permanent ids. Contents of
  // these two can be turned into points; "/data/gone.pdf" in a later test is deliberately left
  // out.
  RovozoSenderTest() {
    queue_.add_files(std::vector{testing::path_task("/data/a.pdf"), testing::path_task("/data/b.txt")});
  }

  // Each call makes a new sender on the same store and queue. What a second delivery finds
  // therefore comes from the store, not from anything a sender remembers.
  RovozoIndexDataSender sender(const std::string& collection = kCollection) {
    return RovozoIndexDataSender("127.0.0.1", store_.port(), collection, &queue_, log_.logger());
  }

  // The requests the store received, as "METHOD target".
  std::vector<std::string> calls() const {
    // Covers every request recorded so far, from all senders of the test, in order of arrival and
    // with the query string.
    std::vector<std::string> out;
    for (const auto& request : store_.peer().requests()) out.push_back(request.method + " " + request.target);
    return out;
  }

  testing::SettingsSandbox sandbox_;
  testing::LogCapture log_;
  testing::ScriptedFileInfoSource source_;
  // Members are built in the order of declaration and destroyed in reverse, so the queue has to
  // stay below the sandbox, the source and the log it is given.
  managers::FileQueueManager queue_{sandbox_.path() / "root", false, source_, log_.logger()};
  // Mutable so that the const calls() can reach the recorded requests.
  mutable testing::FakeRovozoStore store_;
};

// Four contents form three pairs: a.pdf with document_text (twice), a.pdf with image_ocr, and
// b.txt with document_text. Hence three deletions but a single upsert.
TEST_F(RovozoSenderTest, CreatesAMissingCollectionOnceAndReplacesEachPairsPoints) {
  const Json list = message({file_data("/data/a.pdf", {content(0, GeneratorType::DOCUMENT_TEXT, "one"),
                                                       content(1, GeneratorType::DOCUMENT_TEXT, "two"),
                                                       content(0, GeneratorType::IMAGE_OCR, "ocr")}),
                             file_data("/data/b.txt", {content(3, GeneratorType::DOCUMENT_TEXT, "three")})});
  EXPECT_EQ(sender().set_content(list, "orla-ignored"), nullptr);

  EXPECT_EQ(calls(), (std::vector<std::string>{
                         "GET /collections/test_collection/exists", "PUT /collections/test_collection",
                         "POST " + kDelete + "?wait=true", "POST " + kDelete + "?wait=true",
                         "POST " + kDelete + "?wait=true", "PUT " + kPoints + "?wait=true"}));
  const auto requests = store_.peer().requests();
  // Bodies are compared as text, so the order of the keys counts as well as their values.
  EXPECT_EQ(requests[1].body,
            R"({"vectors":{"size":768,"distance":"Cosine","on_disk":true},"hnsw_config":{"m":64,"ef_construct":512},)"
            R"("quantization_config":{"scalar":{"type":"int8","always_ram":true}}})");
  EXPECT_EQ(requests[2].body, R"({"filter":{"must":[{"key":"index_data_uuid","match":{"value":")" +
                                  models::index_data_uuid("/data/a.pdf", GeneratorType::DOCUMENT_TEXT) + R"("}}]}})");

  // Index 5 is the upsert, the last of the six calls above. Its points follow the order of the
  // message, so index 0 is a.pdf's first content and index 3 the one of b.txt.
  const Json upsert = Json::parse(requests[5].body)["points"];
  ASSERT_EQ(upsert.size(), 4u);
  EXPECT_EQ(upsert[0]["id"], models::point_id("/data/a.pdf", GeneratorType::DOCUMENT_TEXT, 0));
  // The id uses the serial number 3 set in the message, not the position of the content within its
  // file, which is 0.
  EXPECT_EQ(upsert[3]["id"], models::point_id("/data/b.txt", GeneratorType::DOCUMENT_TEXT, 3));
  EXPECT_EQ(upsert[0]["vector"].size(), 768u);
  // The payload, key for key in its order.
  Json vector_free = upsert[3]["payload"];
  // The file type is asked of the queue, because the sender takes it from there too; everything
  // else is spelled out.
  EXPECT_EQ(vector_free.dump(),
            R"({"metadata":{"uuid":"/data/b.txt","link":"","version":0,"file_type":")" +
                std::string(ai_service_common::record::enum_value(queue_.get_file("/data/b.txt")->get_file_type())) +
                R"(","generator_type":"document_text","generator_info":{"process_flow":["DocumentConvertTask"]},)"
                R"("extra_info":{"highlight_info":{"highlight_type":"unknown","info":null},"embedding_content":null},)"
                R"("source_file_path":"/data/b.txt","chunk_id":3},"index_data_uuid":")" +
                models::index_data_uuid("/data/b.txt", GeneratorType::DOCUMENT_TEXT) +
                R"(","document_id":"/data/b.txt","file_path":"/data/b.txt","content":"three"})");
  EXPECT_EQ(log_.messages(LogLevel::INFO).at(0),
            "Successfully deleted points where index_data_uuid=" +
                models::index_data_uuid("/data/a.pdf", GeneratorType::DOCUMENT_TEXT));

  // The next delivery finds the collection, deletes what the first wrote, writes anew.
  store_.peer().clear_requests();
  // Serial number 0 gives the same point id as in the first delivery, so an upsert alone would
  // overwrite one point and leave four. Only the deletion brings the count to 4 - 2 + 1 = 3.
  sender().set_content(message({file_data("/data/a.pdf", {content(0, GeneratorType::DOCUMENT_TEXT, "only")})}),
                       std::nullopt);
  EXPECT_EQ(calls(), (std::vector<std::string>{"GET /collections/test_collection/exists",
                                               "POST " + kDelete + "?wait=true", "PUT " + kPoints + "?wait=true"}));
  EXPECT_EQ(ids_of(store_.points(kCollection)).size(), 3u);  // a.pdf's second chunk is gone, ocr and b.txt stay
}

// The literal values pin the derivation. Points already stored are found again through these
// identifiers, so a change here would leave earlier points behind on the next delivery. The second
// identifier has no chunk number, which lets one filter match all chunks of a pair.
TEST_F(RovozoSenderTest, IdentifiersAreNameBasedUuidsOfTheDocumentGeneratorAndChunk) {
  EXPECT_EQ(models::point_id("abc", GeneratorType::DOCUMENT_TEXT, 3), "7424abadbf2d5372aaae298dc2f151d5");
  EXPECT_EQ(models::index_data_uuid("abc", GeneratorType::DOCUMENT_TEXT), "ff9cc3dc3f5159d0955e53431bdc40a5");
}

TEST_F(RovozoSenderTest, AFileWhoseEarlierPointsCannotBeDeletedIsTheOnlyOneNotDelivered) {
  store_.add_collection(kCollection, rovozo_collection_settings(768));
  store_.put_point(kCollection, old_point("/data/a.pdf", GeneratorType::DOCUMENT_TEXT, 9));
  store_.put_point(kCollection, old_point("/data/b.txt", GeneratorType::IMAGE_OCR, 9));
  // The refusal is tied to the pair, not to a number of attempts: the second content of b.txt
  // tries the deletion again and has to fail as well.
  store_.refuse_deletions_of(models::index_data_uuid("/data/b.txt", GeneratorType::IMAGE_OCR),
                             FakeReply::text("busy", 500));
  // The failing file comes first, which shows that its refusal does not stop the file after it.
  const Json list = message({file_data("/data/b.txt", {content(0, GeneratorType::IMAGE_OCR, "x"),
                                                       content(1, GeneratorType::IMAGE_OCR, "y")}),
                             file_data("/data/a.pdf", {content(0, GeneratorType::DOCUMENT_TEXT, "one"),
                                                       content(1, GeneratorType::DOCUMENT_TEXT, "two")})});
  try {
    sender().set_content(list, std::nullopt);
    FAIL() << "no error";
  } catch (const UndeliveredFilesError& error) {
    // Two contents were skipped, but the file is named once.
    EXPECT_EQ(error.permanent_ids(), std::vector<std::string>{"/data/b.txt"});
    EXPECT_THAT(error.what(), ::testing::EndsWith("could not be deleted: /data/b.txt:image_ocr"));
  }
  // a.pdf replaced its points; b.txt keeps its earlier point and got none of its new ones.
  auto expected = std::vector<std::string>{models::point_id("/data/a.pdf", GeneratorType::DOCUMENT_TEXT, 0),
                                           models::point_id("/data/a.pdf", GeneratorType::DOCUMENT_TEXT, 1),
                                           models::point_id("/data/b.txt", GeneratorType::IMAGE_OCR, 9)};
  std::sort(expected.begin(), expected.end());  // the store lists its points by id
  EXPECT_EQ(ids_of(store_.points(kCollection)), expected);
}

TEST_F(RovozoSenderTest, AFailedDeletionSkipsItsContentWritesTheRestAndFailsTheDelivery) {
  store_.add_collection(kCollection, rovozo_collection_settings(768));
  store_.put_point(kCollection, old_point("/data/a.pdf", GeneratorType::DOCUMENT_TEXT, 9));
  store_.put_point(kCollection, old_point("/data/b.txt", GeneratorType::IMAGE_OCR, 9));
  // a.pdf's first attempt fails and its second passes; every attempt for b.txt fails.
  store_.inject("POST", kDelete,
                {FakeReply::text("busy", 500), std::nullopt, FakeReply::text("busy", 500), FakeReply::text("busy", 500)});
  const Json list = message({file_data("/data/a.pdf", {content(0, GeneratorType::DOCUMENT_TEXT, "lost"),
                                                       content(1, GeneratorType::DOCUMENT_TEXT, "kept")}),
                             file_data("/data/b.txt", {content(0, GeneratorType::IMAGE_OCR, "x"),
                                                       content(1, GeneratorType::IMAGE_OCR, "y")})});
  try {
    sender().set_content(list, std::nullopt);
    FAIL() << "no error";
  } catch (const UndeliveredFilesError& error) {
    // a.pdf lost a content too: neither file is delivered whole.
    EXPECT_EQ(error.permanent_ids(), (std::vector<std::string>{"/data/a.pdf", "/data/b.txt"}));
    const std::string text = error.what();
    EXPECT_NE(text.find("/data/a.pdf:document_text, /data/b.txt:image_ocr"), std::string::npos) << text;
  }
  // The upsert still ran with every point that was not skipped.
  EXPECT_EQ(store_.peer().requests_to(kDelete).size(), 4u);
  // The second attempt for a.pdf removed its old chunk 9 and let chunk 1 in; chunk 0 had already
  // been skipped. The old point of b.txt survives because no deletion for it went through.
  auto expected = std::vector<std::string>{models::point_id("/data/a.pdf", GeneratorType::DOCUMENT_TEXT, 1),
                                           models::point_id("/data/b.txt", GeneratorType::IMAGE_OCR, 9)};
  std::sort(expected.begin(), expected.end());  // the store lists its points by id
  EXPECT_EQ(ids_of(store_.points(kCollection)), expected);
  const auto errors = log_.messages(LogLevel::ERROR);
  // Three failed deletions with two error lines each: one names the index_data_uuid, the next
  // reports the failed step.
  ASSERT_EQ(errors.size(), 6u);
  // rfind with position 0 matches only at the start, so this checks the prefix and leaves the text
  // of the error open.
  EXPECT_EQ(errors[0].rfind("Failed to delete points where index_data_uuid=" +
                                models::index_data_uuid("/data/a.pdf", GeneratorType::DOCUMENT_TEXT) + ". Error: ",
                            0),
            0u);
  EXPECT_EQ(errors[1].rfind("Failed to delete existing point. Error: ", 0), 0u);
}

TEST_F(RovozoSenderTest, AContentOfAFileNotQueuedFailsBeforeAnyDeletion) {
  store_.add_collection(kCollection, rovozo_collection_settings(768));
  store_.put_point(kCollection, old_point("/data/a.pdf", GeneratorType::DOCUMENT_TEXT, 0));
  // The valid file comes first on purpose: if points were built and deleted file by file, its
  // earlier point would be gone before the unknown file is reached.
  const Json list = message({file_data("/data/a.pdf", {content(0, GeneratorType::DOCUMENT_TEXT, "new")}),
                             file_data("/data/gone.pdf", {content(0, GeneratorType::DOCUMENT_TEXT, "x")})});
  EXPECT_THROW(sender().set_content(list, std::nullopt), std::invalid_argument);
  // The new content has the same id as the stored point, so the count below would not reveal an
  // overwrite; this list of calls does.
  EXPECT_EQ(calls(), std::vector<std::string>{"GET /collections/test_collection/exists"});
  EXPECT_EQ(store_.points(kCollection).size(), 1u);
}

TEST_F(RovozoSenderTest, FailureReportsWithoutContentsUpsertNothingAndKeepEarlierPoints) {
  // The vector size 3 differs from the configured 768, yet no request to create or alter the
  // collection may follow.
  store_.add_collection(kCollection, Json{{"vectors", {{"size", 3}}}});  // settings of its own: used as they are
  store_.put_point(kCollection, old_point("/data/a.pdf", GeneratorType::DOCUMENT_TEXT, 0));
  // Without contents there are no pairs, hence no deletion, but the upsert is still sent with an
  // empty array.
  sender().set_content(message({file_data("/data/a.pdf", {}), file_data("/data/b.txt", {})}), std::nullopt);
  EXPECT_EQ(calls(), (std::vector<std::string>{"GET /collections/test_collection/exists",
                                               "PUT " + kPoints + "?wait=true"}));
  EXPECT_EQ(store_.peer().requests().back().body, R"({"points":[]})");
  EXPECT_EQ(store_.points(kCollection).size(), 1u);
}

TEST_F(RovozoSenderTest, RefusalsNoRetryCanFixComeBeforeAnyRequest) {
  try {
    sender("no-such-collection");
    FAIL() << "no error";
  } catch (const std::invalid_argument& error) {
    EXPECT_STREQ(error.what(), "Collection config not found for collection: no-such-collection");
  }
  // A known name is accepted without contacting the service; the check for no requests below
  // covers this sender too.
  EXPECT_EQ(sender("gte-multilingual-base").collection_config().embedding_dim, 768);
  EXPECT_THROW(RovozoIndexDataSender(std::nullopt, store_.port(), kCollection, &queue_, log_.logger()),
               std::invalid_argument);
  EXPECT_THROW(RovozoIndexDataSender("127.0.0.1", std::nullopt, kCollection, &queue_, log_.logger()),
               std::invalid_argument);
  EXPECT_TRUE(store_.peer().requests().empty());

  // A message that is not an index data list fails after the collection check only.
  EXPECT_THROW(sender().set_content(Json{{"files", "nope"}}, std::nullopt), ai_service_common::record::ValidationError);
  EXPECT_EQ(calls(), (std::vector<std::string>{"GET /collections/test_collection/exists",
                                               "PUT /collections/test_collection"}));
}

TEST_F(RovozoSenderTest, ServiceFailuresReachTheCallerAsRuntimeErrors) {
  store_.inject("GET", "/collections/test_collection/exists", {FakeReply::text("down", 503)});
  EXPECT_THROW(sender().set_content(message({}), std::nullopt), std::runtime_error);
  // The request itself succeeds, but "yes" is not a boolean. It has to count as a failure rather
  // than as an existing collection.
  store_.inject("GET", "/collections/test_collection/exists", {FakeReply::json({{"result", "yes"}})});
  EXPECT_THROW(sender().set_content(message({}), std::nullopt), std::runtime_error);
  // The first two deliveries stopped at the existence check; this one gets past it. An empty list
  // is enough to reach the injected refusal, since the upsert is sent even without points.
  store_.inject("PUT", kPoints, {FakeReply::text("refused", 400)});
  EXPECT_THROW(sender().set_content(message({}), std::nullopt), std::runtime_error);
}

TEST_F(RovozoSenderTest, ThumbnailsAreNotImplemented) {
  try {
    sender().download_thumbnail("uid", "orla", (sandbox_.path() / "t.jpg").string());
    FAIL() << "no error";
  } catch (const ai_service_common::exceptions::NotImplementedError& error) {
    EXPECT_STREQ(error.what(), "");
  }
  // The refusal must come before the output path is touched.
  EXPECT_FALSE(std::filesystem::exists(sandbox_.path() / "t.jpg"));
}

}  // namespace
}  // namespace ai_service::utils::sender
