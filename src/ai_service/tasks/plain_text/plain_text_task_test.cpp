/*
 * Exercises the plain-text stage against a fake embedding server whose replies a test can script.
 * The early tests call the static helpers directly and check that segments come back at the right
 * UTF-8 byte offsets. The later ones set a frontend through the settings, lay out source and cache
 * files on disk, run a whole task over them and then inspect the result files, the failed uuids
 * and the logged errors. The frontend has to be set before the run. Files that must fail share a
 * run with files that must succeed, which shows that one failure does not spread.
 */
#include "ai_service/tasks/plain_text/plain_text_task.h"

#include "ai_service/utils/quorva_file_manager/quorva_file_manager.h"
#include "ai_service_common/exceptions/service_exception.h"
#include "ai_service_common/utils/file_errors.h"
#include "tests/fakes/fake_http_peer.h"
#include "tests/fakes/test_certificates.h"
#include "tests/support/embedding_server_sandbox.h"
#include "tests/support/file_tasks.h"
#include "tests/support/file_text.h"
#include "tests/support/log_capture.h"
#include "tests/support/task_results.h"
#include "tests/support/temp_dir.h"
#include "tests/support/server_task_harness.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <tuple>
#include <vector>

namespace ai_service::tasks::plain_text {
namespace {

namespace fs = std::filesystem;
using ai_service::testing::EmbeddingServerSandbox;
using ai_service::testing::FakeReply;
using ai_service::testing::failed_uuids;
using ai_service::testing::read_file;
using ai_service::testing::write_file;
using ai_service_common::utils::LogLevel;
using managers::FileTaskWrapper;
using ::testing::HasSubstr;
using Json = ai_service_common::record::Json;
using Strings = std::vector<std::string>;

using PlainTextRun = ai_service::testing::WithOpenRun<PlainTextTask>;

// The byte lengths of its prefixes of 0 to 5 characters are 0, 1, 3, 6, 10 and 11, so a mix-up of
// characters and bytes shows from the second character on.
const std::string kMixed = "a\u00e9\u6f22\U0001F600b";  // 1 + 2 + 3 + 4 + 1 bytes

// One chunk as the server would report it. The positions count code points and the end is
// exclusive, so a two-character piece at the start of the text spans 0 to 2 whatever its byte
// length.
Json piece(const std::string& text, std::int64_t start, std::int64_t end) {
  return {{"text", text}, {"start_index", start}, {"end_index", end}, {"token_count", 1}};
}

// The items' texts with their byte offsets.
std::vector<std::tuple<std::string, std::int64_t, std::int64_t>> located(const models::IndexContents& contents) {
  std::vector<std::tuple<std::string, std::int64_t, std::int64_t>> out;
  for (const auto& item : contents.contents) {
    // These are EXPECT checks, so a wrong field is reported while the list is still returned for
    // the caller's own comparison.
    EXPECT_EQ(item.embedding_content, item.content);
    EXPECT_EQ(item.generator_type, models::GeneratorType::PLAIN_TEXT);
    EXPECT_EQ(item.highlight_info.highlight_type, models::HighlightInfoType::PLAIN_TEXT);
    // The start key must come first in the stored object. Sorted keys would put "end_byte_offset"
    // before it, so this also checks that insertion order is kept.
    EXPECT_EQ(item.highlight_info.info.begin().key(), "start_byte_offset");
    out.emplace_back(item.content, item.highlight_info.info.at("start_byte_offset").get<std::int64_t>(),
                     item.highlight_info.info.at("end_byte_offset").get<std::int64_t>());
  }
  return out;
}

// The fake embedding server cuts every word into a piece of its own.
class PlainTextTaskTest : public ::testing::Test {
 protected:
  // Some tests use fixed uuids or paths, whose cache folders would otherwise still hold the
  // info.json and results of an earlier test or program run.
  PlainTextTaskTest() : embedding_(1) { fs::remove_all(ai_service::testing::service_folders().root / "file_cache"); }

  // Replaces the record's file list and builds a new task on each call, so calling it twice in one
  // test acts as two rounds over the same cache. The task works on the fixture's record, which
  // outlives it.
  models::TaskResult run(const std::vector<models::FileTaskBase>& files) {
    record_.files = {};
    for (const auto& file : files) record_.files.insert(file);
    PlainTextRun task(record_);
    return task._run();
  }
  // A text file of the test, as a generated file so that its path is its uuid.
  FileTaskWrapper text_file(const std::string& name, std::optional<std::string> text = std::nullopt) {
    // Without a text nothing is written: the wrapper then names a path where no file exists, or
    // where the test puts something else.
    const fs::path path = files_ / name;
    if (text) write_file(path, *text);
    return FileTaskWrapper::from_file_path(path.string());
  }
  // The parsed text directly in the cache folder, as used under Tessel, Rovozo and Ondrel. The
  // moved client folder of Quorva lies one level deeper, under "plain_text".
  static fs::path info_file(const FileTaskWrapper& file) { return file.get_file_cache_path() / "info.json"; }
  // The error lines of the main log with their traces.
  std::vector<std::string> errors() const {
    // Message and trace are joined by a line break, so a test that looks for "<uuid>.\n" also
    // proves that the message ends right after the uuid.
    std::vector<std::string> lines;
    for (const auto& record : log_.records()) {
      if (record.level == LogLevel::ERROR) lines.push_back(record.message + "\n" + record.trace.value_or(""));
    }
    return lines;
  }

  // Members are built in this order and destroyed in reverse, so the server sandbox is there
  // before the log capture and the folders and outlasts them.
  EmbeddingServerSandbox embedding_;
  ai_service::testing::LogCapture log_{"scheduler"};
  ai_service::testing::TempDir files_;
  models::TaskInfo record_;
};

TEST_F(PlainTextTaskTest, ByteOffsetsAreTheUtf8LengthsOfCodePointPrefixes) {
  const std::vector<std::tuple<std::int64_t, std::int64_t, std::int64_t, std::int64_t>> cases = {
      {2, 4, 3, 10}, {0, 99, 0, 11}, {0, 1, 0, 1}, {3, 5, 6, 11}, {-1, 5, 0, 11}};
  for (const auto& [start, end, start_bytes, end_bytes] : cases) {
    EXPECT_EQ(PlainTextTask::_char_index_to_byte_offset(kMixed, start, end),
              (Json{{"start_byte_offset", start_bytes}, {"end_byte_offset", end_bytes}}))
        << start << ".." << end;
  }
}

TEST_F(PlainTextTaskTest, SegmentsAreLocatedInTheTextAsLoadedAlsoAfterLeadingBlanks) {
  embedding_.server().script("POST", "/chunk_texts",
                             {FakeReply::success({{"text_chunks", {{piece("a\u00e9", 0, 2), piece("\u6f22\U0001F600b", 2, 5)}}}})});
  using Located = std::vector<std::tuple<std::string, std::int64_t, std::int64_t>>;
  EXPECT_EQ(located(PlainTextTask::_get_plain_text_index_contents(kMixed)),
            (Located{{"a\u00e9", 0, 3}, {"\u6f22\U0001F600b", 3, 11}}));
  // The segmenter counts from "ab"; the offsets count from the two blanks before it.
  EXPECT_EQ(located(PlainTextTask::_get_plain_text_index_contents("  ab\t\u00e9d \n")),
            (Located{{"ab", 2, 4}, {"\u00e9d", 5, 8}}));
  EXPECT_TRUE(PlainTextTask::_get_plain_text_index_contents("").contents.empty());
  // A text of blanks alone is not empty as loaded but has nothing left after trimming, and must
  // give no item either.
  EXPECT_TRUE(PlainTextTask::_get_plain_text_index_contents(" \n\t ").contents.empty());
}

// Each word of a text far longer than the offset index's checkpoint interval, mixing
// characters of 1 to 4 bytes, is located by byte offsets that cut exactly that word; sent to
// the chunker in small parts (cut after line breaks, after blanks, or between characters)
// the words are located the same.
TEST_F(PlainTextTaskTest, EveryWordOfALongMultiByteTextIsLocatedAtItsOwnBytesAlsoWhenSentInParts) {
  // Two characters but four bytes, since U+3000 takes three. The first word therefore starts at
  // byte 4, and the trimming has to treat U+3000 as white space too.
  std::string text = " \u3000";  // leading blanks: the offsets count from the text as loaded
  const std::string words[] = {"caf\u00e9", "\u6f22\u5b57", "\U0001F600x", "plain"};
  // The words average 5.25 bytes plus one separator, which makes 9379 bytes in all. Every ninth
  // word is followed by a line break, so a full line takes 56 or 57 bytes.
  for (int i = 0; i < 1500; ++i) text += words[i % 4] + (i % 9 == 0 ? "\n" : " ");
  const auto whole = located(PlainTextTask::_get_plain_text_index_contents(text));
  ASSERT_EQ(whole.size(), 1500u);
  std::int64_t previous_end = 0;
  for (const auto& [content, start, end] : whole) {
    // Strictly greater, because at least one separator stands between two words. This also rules
    // out overlaps, repeats and a wrong order. ASSERT ends the test at the first bad word instead
    // of reporting up to 1500.
    ASSERT_GT(start, previous_end);
    ASSERT_EQ(text.substr(start, end - start), content) << start;
    previous_end = end;
  }
  // Counts every chunking request the server has seen so far in this test, so the later count
  // includes the single request of the first call.
  const auto requests = [this] {
    const auto paths = embedding_.paths();
    return std::count(paths.begin(), paths.end(), "/chunk_texts");
  };
  EXPECT_EQ(requests(), 1);
  EXPECT_EQ(located(PlainTextTask::_get_plain_text_index_contents(text, 100)), whole);
  // Parts filled up to 100 bytes would need only about 94 requests. Two full lines exceed 100
  // bytes, so ending each part after a line break leaves about one line per part and well over 100
  // requests.
  EXPECT_GT(requests(), 100);

  // Without blanks a part ends between two characters, never inside one.
  const std::string unbroken = "\u00e9\u6f22\U0001F600" "abc\u00e9\u6f22\U0001F600";
  using Located = std::vector<std::tuple<std::string, std::int64_t, std::int64_t>>;
  // Limits of 1 and 2 bytes are smaller than some of the characters, yet the call must finish and
  // split none of them. With 7, the first two characters take 5 bytes and the four-byte emoji no
  // longer fits.
  for (const std::size_t bytes : {1, 2, 5, 7}) {
    Located pieces;
    for (const auto& [content, start, end] : located(PlainTextTask::_get_plain_text_index_contents(unbroken, bytes))) {
      ASSERT_EQ(unbroken.substr(start, end - start), content) << bytes;
      pieces.emplace_back(content, start, end);
    }
    std::string joined;
    for (const auto& piece : pieces) joined += std::get<0>(piece);
    // The text has no white space, so the pieces put together must give it back exactly; a
    // character lost or sent twice at a part's edge would show here.
    EXPECT_EQ(joined, unbroken) << bytes;
  }
}

TEST_F(PlainTextTaskTest, UnderRovozoTheParsedTextIsMadeFromTheFileAndEachBadFileFailsAlone) {
  embedding_.settings().set_env("SERVICE_FRONTEND", "Rovozo");
  const auto fresh = text_file("n.txt", "caf\u00e9 au lait");
  // An info.json found in the cache is not the file's text: the file is read.
  const auto stale = text_file("stale.txt", "now");
  write_file(info_file(stale), R"({"index_content_type":"plain_text","blocks":[{"block_type":"text","text":"then"}]})");
  // There is no source file here, only an info.json that would parse well. Success would mean that
  // the old parsed text had been used.
  const auto missing = text_file("missing.txt");
  write_file(info_file(missing), R"({"index_content_type":"plain_text","blocks":[{"block_type":"text","text":"then"}]})");
  // A directory stands where the text file should be, so the path exists but cannot be read as a
  // regular file.
  const auto folder = text_file("folder.txt");
  fs::create_directories(files_ / "folder.txt");

  const auto result = run({fresh, stale, missing, folder});

  EXPECT_TRUE(result.success);
  EXPECT_EQ(failed_uuids(result), (Strings{missing.uuid, folder.uuid}));
  // Compared as raw text, which fixes the four-space indent, the key order and the accented letter
  // written as UTF-8 instead of an escape.
  EXPECT_EQ(read_file(info_file(fresh)),
            "{\n    \"index_content_type\": \"plain_text\",\n    \"blocks\": [\n        {\n            \"block_type\": "
            "\"text\",\n            \"text\": \"caf\u00e9 au lait\"\n        }\n    ]\n}");
  const auto item = [](const std::string& text, int start, int end) {
    return Json{{"embedding_content", text}, {"content", text},
                {"highlight_info", {{"highlight_type", "plain_text"}, {"info", {{"start_byte_offset", start}, {"end_byte_offset", end}}}}},
                {"generator_type", "plain_text"}};
  };
  EXPECT_EQ(Json::parse(read_file(PlainTextTask::task_class().get_result_path(fresh))),
            (Json{{"contents", {item("caf\u00e9", 0, 5), item("au", 6, 8), item("lait", 9, 13)}}}));
  const auto stale_contents = Json::parse(read_file(PlainTextTask::task_class().get_result_path(stale)))["contents"];
  ASSERT_EQ(stale_contents.size(), 1u);
  EXPECT_EQ(stale_contents[0]["content"], "now");
  for (const auto& failed : {missing, folder}) {
    EXPECT_FALSE(fs::exists(PlainTextTask::task_class().get_result_path(failed))) << failed.uuid;
    // For the missing file this also shows that the info.json written above was removed before the
    // source was read, so the failure does not leave it behind.
    EXPECT_FALSE(fs::exists(info_file(failed))) << failed.uuid;
  }

  const auto lines = errors();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_THAT(lines[0], HasSubstr("Error processing file " + missing.uuid + ".\n"));
  EXPECT_THAT(lines[0], HasSubstr("does not exist"));
  EXPECT_THAT(lines[1], HasSubstr("not a regular file"));
}

// A file cache kept from round to round (KEEP_FILE_CACHE) holds the parsed text of the round
// before: an edited file is indexed with its new text, a deleted one fails.
TEST_F(PlainTextTaskTest, UnderTesselAKeptCacheNeverHandsOnTheTextOfAnEarlierRound) {
  embedding_.settings().set_env("SERVICE_FRONTEND", "Tessel");
  embedding_.settings().set_env("KEEP_FILE_CACHE", "true");
  // The same two wrappers serve both rounds, so the second round meets the cache folders and
  // results that the first one left.
  const auto edited = text_file("edited.txt", "old words");
  const auto deleted = text_file("deleted.txt", "gone soon");
  const auto contents_of = [](const FileTaskWrapper& file) {
    Strings texts;
    const auto saved = Json::parse(read_file(PlainTextTask::task_class().get_result_path(file)));
    for (const auto& item : saved["contents"]) texts.push_back(item["content"]);
    return texts;
  };
  // Both files have to succeed first; otherwise no parsed text would be in the cache for the
  // second round to pick up wrongly.
  ASSERT_TRUE(failed_uuids(run({edited, deleted})).empty());
  EXPECT_EQ(contents_of(edited), (Strings{"old", "words"}));

  write_file(files_ / "edited.txt", "new text");
  fs::remove(files_ / "deleted.txt");
  // failed_uuids checks each failure's status: UNKNOWN_ERROR (255).
  EXPECT_EQ(failed_uuids(run({edited, deleted})), (Strings{deleted.uuid}));
  EXPECT_EQ(contents_of(edited), (Strings{"new", "text"}));
  EXPECT_FALSE(fs::exists(info_file(deleted)));
}

TEST_F(PlainTextTaskTest, UnderOndrelOnlyTheExtractedInfoJsonIsReadAndMustHoldOneTextBlock) {
  embedding_.settings().set_env("SERVICE_FRONTEND", "Ondrel");
  // The source text differs from the parsed one, so reading the wrong file would show up in the
  // result.
  const auto extracted = text_file("extracted.txt", "not this");
  // The converters write raw tabs inside strings.
  write_file(info_file(extracted), "{\"index_content_type\":\"plain_text\",\"blocks\":[{\"block_type\":\"text\",\"text\":\"x\ty\"}]}");
  // A readable source file without an info.json. It must fail, since under this frontend the
  // parsed text is not made from the source.
  const auto bare = text_file("bare.txt", "text");
  const auto two = text_file("two.txt", "a");
  write_file(info_file(two), R"({"index_content_type":"plain_text","blocks":[{"block_type":"text","text":"a"},{"block_type":"text","text":"b"}]})");
  const auto none = text_file("none.txt", "a");
  write_file(info_file(none), R"({"index_content_type":"plain_text","blocks":[]})");
  const auto image = text_file("image.txt", "a");
  // Has the one block that is asked for, so it passes the count and fails only because that block
  // carries no text.
  write_file(info_file(image), R"({"index_content_type":"plain_text","blocks":[{"block_type":"image","image_path":"/i.png"}]})");

  const auto result = run({extracted, bare, two, none, image});

  EXPECT_EQ(failed_uuids(result), (Strings{bare.uuid, two.uuid, none.uuid, image.uuid}));
  // The failed run must not have created the file either.
  EXPECT_FALSE(fs::exists(info_file(bare)));
  const auto contents = Json::parse(read_file(PlainTextTask::task_class().get_result_path(extracted)))["contents"];
  // The raw tab was accepted by the parser and then acted as white space between two words.
  ASSERT_EQ(contents.size(), 2u);
  EXPECT_EQ(contents[0]["content"], "x");
  EXPECT_EQ(contents[1]["content"], "y");
  const auto lines = errors();
  // One line per failed file, in the order the files were handed over: bare, two, none, image.
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_THAT(lines[0], HasSubstr("does not exist"));
  EXPECT_THAT(lines[1], HasSubstr("Error processing file " + two.uuid + ".\n"));
  EXPECT_THAT(lines[1], HasSubstr("Expected exactly 1 block in file " + two.uuid + ", but found 2"));
  EXPECT_THAT(lines[2], HasSubstr("Expected exactly 1 block in file " + none.uuid + ", but found 0"));
  EXPECT_THAT(lines[3], HasSubstr("holds no text"));
}

TEST_F(PlainTextTaskTest, AFileThatLeftTheQueueIsLoggedByItsUuidAndFailsAlone) {
  embedding_.settings().set_env("SERVICE_FRONTEND", "Rovozo");
  // The uuid belongs to no queued file, so the error must come from this file's own processing and
  // be logged with the uuid.
  const auto gone = ai_service::testing::file_task("no-longer-queued", models::UuidType::QUORVA_UUID);
  const auto result = run({gone});
  EXPECT_TRUE(result.success);
  EXPECT_EQ(failed_uuids(result), (Strings{"no-longer-queued"}));
  const auto lines = errors();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_THAT(lines[0], HasSubstr("Error processing file no-longer-queued.\n"));
}

TEST_F(PlainTextTaskTest, TheClientFolderReplacesAnEarlierWorkFolderAndARefusedOneMovesNothing) {
  const auto file = FileTaskWrapper::from_file_path("/q/n.txt");
  const fs::path work = PlainTextTask::_get_file_temp_path(file);
  EXPECT_EQ(work, file.get_file_cache_path() / "plain_text");
  write_file(work / "info.json", "old");
  // A second file that the new folder does not have. Its absence afterwards shows that the old
  // work folder was removed as a whole and not merged with the new one.
  write_file(work / "stale", "old");
  write_file(files_ / "out" / "info.json", "new");

  EXPECT_EQ(PlainTextTask::take_client_folder(files_ / "out", file), work);
  EXPECT_EQ(read_file(work / "info.json"), "new");
  EXPECT_FALSE(fs::exists(work / "stale"));
  // The folder was moved, so nothing stays at the client's place.
  EXPECT_FALSE(fs::exists(files_ / "out"));

  // Without an info.json the folder is refused. The check has to run before the old work folder is
  // removed, or the refusal would cost the file its earlier content, which the last line looks
  // for.
  write_file(files_ / "other" / "notes.txt", "no info.json here");
  EXPECT_THROW(PlainTextTask::take_client_folder(files_ / "other", file),
               ai_service_common::exceptions::UnauthorizedFileWriteError);
  EXPECT_TRUE(fs::exists(files_ / "other" / "notes.txt"));
  EXPECT_EQ(read_file(work / "info.json"), "new");
}

// The client's info.json (and the daemon's) is read where it lies, never through a link
// planted at its name: that would have any JSON the service can read indexed. The check of
// the client's folder sees the file before the move; a link may take its place after that.
TEST_F(PlainTextTaskTest, AnInfoJsonThatIsALinkIsRefusedAfterTheMoveAndUnderOndrel) {
  const std::string elsewhere_text =
      R"({"index_content_type":"plain_text","blocks":[{"block_type":"text","text":"not the client's"}]})";
  // The link's target is a valid document with one text block, so reading through the link would
  // succeed and the refusal can only be due to the link itself.
  write_file(files_ / "elsewhere.json", elsewhere_text);
  write_file(files_ / "out" / "info.json", R"({"index_content_type":"plain_text","blocks":[]})");
  const auto file = FileTaskWrapper::from_file_path("/q/linked.txt");
  const fs::path work = PlainTextTask::take_client_folder(files_ / "out", file);
  // The real file has to go first, because a link cannot be created at a name that is taken.
  fs::remove(work / "info.json");
  fs::create_symlink(files_ / "elsewhere.json", work / "info.json");
  // Written as try and catch because the message is compared too. An exception of another type
  // leaves the test body and fails the test.
  try {
    PlainTextTask::_load_parsed_json_data(work / "info.json");
    ADD_FAILURE() << "the link was read through";
  } catch (const ai_service_common::utils::NotRegularFileError& e) {
    EXPECT_EQ(std::string(e.what()),
              "File " + (work / "info.json").string() + " is a symbolic link, not a regular file.");
  }

  embedding_.settings().set_env("SERVICE_FRONTEND", "Ondrel");
  const auto extracted = text_file("extracted.txt", "not this");
  // Creating a link does not create its parent folders, and this file's cache folder may not exist
  // yet.
  fs::create_directories(info_file(extracted).parent_path());
  fs::create_symlink(files_ / "elsewhere.json", info_file(extracted));
  EXPECT_EQ(failed_uuids(run({extracted})), (Strings{extracted.uuid}));
  const auto lines = errors();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_THAT(lines[0], HasSubstr("is a symbolic link, not a regular file."));
  // The refusal must leave the link's target as it was.
  EXPECT_EQ(read_file(files_ / "elsewhere.json"), elsewhere_text);
}

// The desktop client's API at its fixed port, over HTTPS with a certificate of a CA made for
// the test.
TEST_F(PlainTextTaskTest, UnderQuorvaOnQuorvaApiPortTheClientFolderIsMovedInOrTheFileFails) {
  embedding_.settings().set_env("SERVICE_FRONTEND", "Quorva");
  ai_service::testing::TestCertificateAuthority ca;
  ca.write_pem(files_ / "ca.pem");
  // Names the test's CA as the one to trust, so that the HTTPS request to the fake client accepts
  // its certificate.
  embedding_.settings().set_env("QUORVA_CA_FILE", (files_ / "ca.pem").string());
  // The peer keeps a pointer to these credentials, so they are declared before it and destroyed
  // after it.
  const auto credentials = ca.issue_for_loopback();
  ai_service::testing::FakeHttpPeer client(
      {.port = utils::quorva_file_manager::kQuorvaApiPort, .tls = &credentials});
  const auto converted = [](const fs::path& folder) {
    return FakeReply::json({{"success", true}, {"data", {{"output_folder", folder.string()}}}});
  };
  write_file(files_ / "out" / "info.json",
             R"({"index_content_type":"plain_text","blocks":[{"block_type":"text","text":"fresh words"}]})");
  // This folder lies under the service's own root and is refused. Its empty block list would fail
  // the file as well, so what proves the refusal is that the folder is still in place at the end.
  const fs::path inside = ai_service::testing::service_folders().root / "client-out";
  write_file(inside / "info.json", R"({"index_content_type":"plain_text","blocks":[]})");
  // The replies are handed out in this order, so they must match the order of the files in the run
  // below: taken, refused, unconverted.
  client.script("POST", "/file",
                {converted(files_ / "out"), converted(inside),
                 FakeReply::json({{"success", false}, {"error", {{"code", 1000}}}})});

  const auto taken = ai_service::testing::file_task("q-taken", models::UuidType::QUORVA_UUID, {}, "orla-1");
  const auto refused = ai_service::testing::file_task("q-refused", models::UuidType::QUORVA_UUID);
  const auto unconverted = ai_service::testing::file_task("q-unconverted", models::UuidType::QUORVA_UUID);
  // An earlier work folder with the text "old". If it were kept, the result would not hold the two
  // words of the client's new text.
  const fs::path work = PlainTextTask::_get_file_temp_path(FileTaskWrapper(taken));
  write_file(work / "info.json", R"({"index_content_type":"plain_text","blocks":[{"block_type":"text","text":"old"}]})");

  const auto result = run({taken, refused, unconverted});

  // The client's own status (9) is not passed on.
  EXPECT_EQ(failed_uuids(result), (Strings{"q-refused", "q-unconverted"}));
  // One request per file, so a refused folder or a reported error is not asked for again.
  ASSERT_EQ(client.requests_to("/file").size(), 3u);
  EXPECT_THAT(client.requests_to("/file")[0].body, HasSubstr("method=convert_text_file_to_utf8"));
  EXPECT_FALSE(fs::exists(files_ / "out"));
  const auto contents =
      Json::parse(read_file(PlainTextTask::task_class().get_result_path(FileTaskWrapper(taken))))["contents"];
  ASSERT_EQ(contents.size(), 2u);
  EXPECT_EQ(contents[0]["content"], "fresh");
  // The refused folder stays where the client left it.
  EXPECT_TRUE(fs::exists(inside / "info.json"));
  // No work folder may appear for a refused file.
  EXPECT_FALSE(fs::exists(PlainTextTask::_get_file_temp_path(FileTaskWrapper(refused))));
}

}  // namespace
}  // namespace ai_service::tasks::plain_text
