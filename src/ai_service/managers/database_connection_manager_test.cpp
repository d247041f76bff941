/*
 * Checks the receiver connection in dry runs and in real deliveries, with recording senders in
 * place of the real ones. Each test prepares a settings sandbox, then runs its calls in a child
 * process, because settings and profile folder are fixed once per process. The child folds what it
 * saw into one string, and the parent compares that with the expected text. Deviations found
 * inside the child are therefore appended as words such as "bad", which make the comparison fail.
 */
#include "ai_service/managers/database_connection_manager.h"

#include "ai_service/utils/logger/scheduler_logger.h"
#include "ai_service_common/record/record.h"
#include "tests/support/child_process.h"
#include "tests/support/file_text.h"
#include "tests/support/log_capture.h"
#include "tests/support/recording_senders.h"
#include "tests/support/settings_sandbox.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <cstdlib>
#include <filesystem>

namespace ai_service::managers {
namespace {

using ai_service::testing::LogCapture;
using ai_service::testing::read_file;
using ai_service::testing::RecordingSenders;
using ai_service::testing::run_in_child;
using ai_service::testing::SettingsSandbox;
using ai_service_common::record::dump_file_form;
using ai_service_common::record::Json;
using ai_service_common::record::to_json;
using ai_service_common::utils::LogLevel;
using models::FileIndexStatus;
using models::FileTaskType;
using models::IndexData;
using models::IndexDataList;

namespace fs = std::filesystem;

// The default sync id 7 and the fixed status both appear in the JSON text expected by
// EachCallMakesANewSenderWithTheReceiverSettings, so changing either here breaks that test.
IndexData record(models::PermanentId id, FileTaskType kind, std::int64_t sync_id = 7) {
  IndexData data;
  data.permanent_id = std::move(id);
  data.indexed_sync_id = sync_id;
  data.status = FileIndexStatus::UNSUPPORTED_FORMAT;
  data.file_task_type = kind;
  return data;
}

// The file names in `folder`, sorted; "-" when the folder does not exist.
std::string listing(const fs::path& folder) {
  // The dash tells a folder that was never created from one that exists but is empty, which gives
  // an empty text.
  if (!fs::exists(folder)) return "-";
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  // The directory iterator gives entries in no fixed order, so without sorting the expected texts
  // could fail at random.
  std::sort(names.begin(), names.end());
  return fmt::format("{}", fmt::join(names, " "));
}

// A counter of the receiver connection's profile, 0 when it has none.
double metric(const SettingsSandbox& sandbox, const std::string& name) {
  const auto path = sandbox.path() / ".aiservice_system" / "task_statistics" / "DatabaseConnectionManager.json";
  // A missing file and a missing counter both read as 0, so a test can expect 0 for an operation
  // that has only failed.
  if (!fs::exists(path)) return 0;
  const auto metrics = Json::parse(read_file(path)).at("metrics");
  return metrics.contains(name) ? metrics.at(name).get<double>() : 0;
}

// Runs `body` in a child process whose receiver connection reads the settings afresh: the
// profiler's metrics folder and the receiver's settings are both taken once per process.
std::string in_child(const std::function<std::string()>& body) {
  return run_in_child([&] {
    // Drops settings that the parent process may have read already, so the child takes those of
    // its own sandbox.
    DatabaseConnectionManager::reset_module_values();
    return body();
  });
}

// Covers both kinds of separator, one and two trailing separators, and an id with none. The image
// OCR kind is the same throughout, so the names differ by their first part alone.
TEST(DryRunFilePath, LastComponentOfTheIdAndTheKind) {
  const std::vector<std::pair<std::string, std::string>> cases{
      {"/volume1/photos/a.jpg", "a.jpg_image_ocr.drr"},
      {"/volume1/photos/", "photos_image_ocr.drr"},
      {"C:\\data\\report.docx", "report.docx_image_ocr.drr"},
      {"dir/sub//", "sub_image_ocr.drr"},
      {"5f0c-uuid", "5f0c-uuid_image_ocr.drr"},
  };
  SettingsSandbox sandbox;
  for (const auto& [id, name] : cases) {
    EXPECT_EQ(in_child([&] {
                const auto path = get_dry_run_file_path(id, FileTaskType::IMAGE_OCR);
                // The folder is added to the result only when it is wrong, which lets the expected
                // text be the bare file name.
                return path.filename().string() + (path.parent_path() == sandbox.path() / ".aiservice" / "dry_run"
                                                       ? ""
                                                       : " elsewhere: " + path.parent_path().string());
              }),
              name);
  }
}

// Three records in one call give three files but a count of 1, since calls are counted and not
// records. The ids cover a path, a path with a trailing separator and a number.
TEST(DatabaseConnectionManagerDryRun, WritesOneFilePerRecordAndSendsNothing) {
  SettingsSandbox sandbox;
  // Set before the child starts, so that the child inherits it and finds it at its first read of
  // the settings.
  sandbox.set_env("DRY_RUN", "true");
  const fs::path folder = sandbox.path() / ".aiservice" / "dry_run";
  EXPECT_EQ(in_child([&] {
              RecordingSenders senders;
              ScopedSenderFactory use(senders.factory());
              const IndexData caption = record(std::string("/volume1/photos/a.jpg"), FileTaskType::IMAGE_CAPTION);
              const IndexData ocr = record(std::string("/volume1/photos/"), FileTaskType::IMAGE_OCR);
              const IndexData text = record(std::int64_t{42}, FileTaskType::DOCUMENT_TEXT);
              const IndexDataList posted{{caption, ocr, text}};
              DatabaseConnectionManager::post_files("A", posted);

              std::string out = listing(folder);
              for (const auto& [name, one] : {std::pair{"a.jpg_image_caption.drr", caption},
                                              std::pair{"photos_image_ocr.drr", ocr},
                                              std::pair{"42_document_text.drr", text}}) {
                // Compares the whole content with the file form of a one-record list, so a file
                // holding the other records too would be reported.
                if (read_file(folder / name) != dump_file_form(to_json(IndexDataList{{one}}))) out += std::string(" bad:") + name;
              }
              out += fmt::format(" | posted list kept: {}", posted.files.size());
              out += fmt::format(" | senders: {}", senders.senders_made());
              out += fmt::format(" | count: {}", metric(sandbox, "fn:invocation_count:post_files"));
              return out;
            }),
            "42_document_text.drr a.jpg_image_caption.drr photos_image_ocr.drr"
            " | posted list kept: 3 | senders: 0 | count: 1");
}

// Two paths with the last component x.pdf and the same kind meet in one file, and the content
// check shows that the second record won. Both calls succeed, the empty one included, hence the
// count of 2.
TEST(DatabaseConnectionManagerDryRun, SameNameKeepsTheLaterRecordAndEmptyListWritesNothing) {
  SettingsSandbox sandbox;
  sandbox.set_env("DRY_RUN", "1");
  const fs::path folder = sandbox.path() / ".aiservice" / "dry_run";
  EXPECT_EQ(in_child([&] {
              DatabaseConnectionManager::post_files(std::nullopt, IndexDataList{});
              // Listed before the second call: with no record the write loop does not run, so the
              // folder is not even created and the listing is "-".
              std::string out = listing(folder);
              const IndexData later = record(std::string("/b/x.pdf"), FileTaskType::DOCUMENT_TEXT);
              DatabaseConnectionManager::post_files(
                  std::nullopt, IndexDataList{{record(std::string("/a/x.pdf"), FileTaskType::DOCUMENT_TEXT), later}});
              out += " | " + listing(folder);
              if (read_file(folder / "x.pdf_document_text.drr") != dump_file_form(to_json(IndexDataList{{later}}))) {
                out += " (not the later record)";
              }
              return out + fmt::format(" | count: {}", metric(sandbox, "fn:invocation_count:post_files"));
            }),
            "- | x.pdf_document_text.drr | count: 2");
}

// The first record is written, the second fails and the third is not tried, so no file for "c" may
// appear in the listing.
TEST(DatabaseConnectionManagerDryRun, FailedWriteEndsTheListAndIsRaisedAgain) {
  SettingsSandbox sandbox;
  sandbox.set_env("DRY_RUN", "true");
  const fs::path folder = sandbox.path() / ".aiservice" / "dry_run";
  // A folder cannot be replaced by a file, which forces the write to fail. It shows up in the
  // expected listing as b_image_ocr.drr although no record was written there.
  fs::create_directories(folder / "b_image_ocr.drr");  // a folder where the second file goes
  EXPECT_EQ(in_child([&] {
              LogCapture log(utils::logger::get_scheduler_logger().name());
              std::string out;
              try {
                DatabaseConnectionManager::post_files(
                    std::nullopt, IndexDataList{{record(std::string("a"), FileTaskType::IMAGE_OCR),
                                                 record(std::string("b"), FileTaskType::IMAGE_OCR),
                                                 record(std::string("c"), FileTaskType::IMAGE_OCR)}});
                out = "no error";
              } catch (const std::exception&) {
                out = "raised";
              }
              const auto warnings = log.messages(LogLevel::WARNING);
              out += " | " + listing(folder);
              out += fmt::format(" | warnings: {}", warnings.size());
              // A result of 0 from rfind with start position 0 means the warning begins with this
              // text; the error text after it depends on the system and is not compared.
              if (!warnings.empty() && warnings[0].rfind("Failed to send data to database: ", 0) != 0) out += " bad";
              return out + fmt::format(" | count: {}", metric(sandbox, "fn:invocation_count:post_files"));
            }),
            "raised | a_image_ocr.drr b_image_ocr.drr | warnings: 1 | count: 0");
}

// The first call fixes the settings for the process, so the variable changed after it must not
// turn the second call into a delivery.
TEST(DatabaseConnectionManagerDryRun, ThumbnailStillAsksTheReceiverAndSettingsStayFixed) {
  SettingsSandbox sandbox;
  sandbox.set_env("DRY_RUN", "true");
  EXPECT_EQ(in_child([&] {
              RecordingSenders senders;
              ScopedSenderFactory use(senders.factory());
              DatabaseConnectionManager::download_thumbnail("u1", "A", "/cache/A/u1/thumbnail.jpg");
              ::setenv("DRY_RUN", "false", 1);  // read once: no effect now
              // Still a dry run, so it writes a file and records no delivery, yet it counts as a
              // successful call.
              DatabaseConnectionManager::post_files("A", IndexDataList{{record(std::string("u1"), FileTaskType::IMAGE_OCR)}});
              const auto thumbnails = senders.thumbnails();
              return fmt::format("thumbnails: {} {} {} {} | deliveries: {} | counts: {} {}", thumbnails.size(),
                                 thumbnails.at(0).uid, thumbnails.at(0).orla_id, thumbnails.at(0).output_path,
                                 senders.deliveries().size(),
                                 metric(sandbox, "fn:invocation_count:download_thumbnail"),
                                 metric(sandbox, "fn:invocation_count:post_files"));
            }),
            "thumbnails: 1 u1 A /cache/A/u1/thumbnail.jpg | deliveries: 0 | counts: 1 1");
}

TEST(DatabaseConnectionManagerTest, EachCallMakesANewSenderWithTheReceiverSettings) {
  SettingsSandbox sandbox;
  sandbox.set_env("DATABASE_HOST", "10.0.0.5");
  sandbox.set_env("DATABASE_PORT", "7300");
  sandbox.set_env("DATABASE_SOCKET_FILE", "/run/receiver.sock");
  EXPECT_EQ(in_child([&] {
              RecordingSenders senders;
              ScopedSenderFactory use(senders.factory());
              const IndexDataList list{{record(std::string("u1"), FileTaskType::IMAGE_OCR)}};
              DatabaseConnectionManager::post_files("A", list);
              ::setenv("DATABASE_HOST", "10.0.0.6", 1);  // read once: no effect now
              // Outside a dry run an empty list is sent all the same, and the absent id must
              // arrive as absent, printed as "None".
              DatabaseConnectionManager::post_files(std::nullopt, IndexDataList{});
              std::string out = fmt::format("senders: {}", senders.senders_made());
              for (const auto& d : senders.deliveries()) {
                // The fallbacks keep the text printable when an option is missing, and make it
                // differ from the expected values instead of throwing.
                out += fmt::format(" | {} {} {}:{} {} {}", d.message.dump(), d.orla_id.value_or("None"),
                                   d.options.ip.value_or("-"), d.options.port.value_or(-1),
                                   d.options.path.value_or("-"), d.options.timeout.value_or(-1));
              }
              // Checked against the serialiser as well as the literal text below, so the message
              // must agree with both.
              if (senders.deliveries().at(0).message != to_json(list)) out += " (not the list's JSON form)";
              return out + fmt::format(" | count: {}", metric(sandbox, "fn:invocation_count:post_files"));
            }),
            "senders: 2"
            " | {\"files\":[{\"permanent_id\":\"u1\",\"indexed_sync_id\":7,\"status\":1,\"content_list\":[],"
            "\"file_task_type\":\"image_ocr\"}]} A 10.0.0.5:7300 /run/receiver.sock 10"
            " | {\"files\":[]} None 10.0.0.5:7300 /run/receiver.sock 10"
            " | count: 2");
}

// Runs both operations against a sender that throws and expects the same error to come out, one
// warning for each, and no invocation counted.
TEST(DatabaseConnectionManagerTest, FailuresAreLoggedRaisedAgainAndNotCounted) {
  SettingsSandbox sandbox;
  EXPECT_EQ(in_child([&] {
              LogCapture log(utils::logger::get_scheduler_logger().name());
              RecordingSenders senders;
              ScopedSenderFactory use(senders.factory());
              // The throw comes from the sender's call and not from the factory, so a sender has
              // been made by the time the operation fails.
              senders.before_each_call([] { throw std::runtime_error("receiver down"); });
              std::string out;
              try {
                DatabaseConnectionManager::post_files("A", IndexDataList{});
              } catch (const std::runtime_error& error) {
                out += std::string("post raised: ") + error.what();
              }
              try {
                DatabaseConnectionManager::download_thumbnail("u1", "A", "/tmp/t.jpg");
              } catch (const std::runtime_error& error) {
                out += std::string(" | thumbnail raised: ") + error.what();
              }
              for (const auto& warning : log.messages(LogLevel::WARNING)) {
                // The text, a full stop, the trace on the next line, a closing full stop.
                const auto line_end = warning.find('\n');
                // Keeps the first line alone, because the trace after it varies and could not be
                // matched against a fixed text.
                out += " | " + warning.substr(0, line_end);
                // The missing line break must be tested first, since `line_end` is the start
                // position of the later search. The error text has to occur again after the break,
                // which shows that the trace belongs to this error.
                if (line_end == std::string::npos || warning.back() != '.' ||
                    warning.find("receiver down", line_end) == std::string::npos) {
                  out += " (no trace)";
                }
              }
              // Read after both failures: the counters are 0 or absent, and either way the text
              // ends in "0 0".
              return out + fmt::format(" | counts: {} {}", metric(sandbox, "fn:invocation_count:post_files"),
                                       metric(sandbox, "fn:invocation_count:download_thumbnail"));
            }),
            "post raised: receiver down | thumbnail raised: receiver down"
            " | Failed to send data to database: receiver down."
            " | Failed to get thumbnail from database: receiver down."
            " | counts: 0 0");
}

}  // namespace
}  // namespace ai_service::managers
