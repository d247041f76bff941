/*
 * Tests loggers and their log files end to end: records are logged through real handlers into
 * temporary folders, then the files and gzip backups are read back and compared. Loggers live
 * until the process ends and keep their handlers, so each test that logs uses a logger name of its
 * own; a reused name would bring along the handler of an earlier test. The rotation tests mostly
 * write to LogFile directly, where the byte counts that trigger a rotation can be set exactly.
 */
#include "ai_service_common/utils/logger.h"

#include "ai_service_common/utils/exception_trace.h"
#include "tests/support/file_text.h"
#include "tests/support/settings_sandbox.h"
#include "tests/support/temp_dir.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <future>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <system_error>
#include <thread>

namespace ai_service_common::utils {
namespace {

using ai_service::testing::read_file;
using ai_service::testing::SettingsSandbox;
using ai_service::testing::TempDir;
namespace fs = std::filesystem;

// Unpacks a whole backup into memory, in chunks of up to 64 KiB, for comparison with the text that
// was logged.
std::string gunzip(const fs::path& path) {
  gzFile in = gzopen(path.c_str(), "rb");
  if (in == nullptr) throw std::runtime_error("cannot open " + path.string());
  std::string out;
  char buffer[1 << 16];
  int n = 0;
  while ((n = gzread(in, buffer, sizeof buffer)) > 0) out.append(buffer, static_cast<std::size_t>(n));
  gzclose(in);
  return out;
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  // std::getline drops the line break and yields no empty last line for text ending in one, so the
  // count equals the number of written lines.
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Records each handled record's text, for checks of what reaches a handler.
class CapturingHandler : public LogHandler {
 public:
  using LogHandler::LogHandler;
  std::vector<std::string> texts() const {
    std::lock_guard lock(mutex_);
    return texts_;
  }

 protected:
  // The base class calls this only for records at or above the handler's level, so texts_ shows
  // what passed the filter.
  void emit(const LogRecord&, const std::string& text) override {
    std::lock_guard lock(mutex_);
    texts_.push_back(text);
  }

 private:
  // Mutable so that the const texts() can lock it; emit() may run on another thread.
  mutable std::mutex mutex_;
  std::vector<std::string> texts_;
};

// Uses the same naming and compressing functions as setup_logger, but lets a test choose small
// limits.
LogFile::Rotation gzip_rotation(std::uintmax_t max_bytes = kLogMaxBytes, int backups = kLogBackupCount) {
  return LogFile::Rotation{max_bytes, backups, add_gzip_extension, compress_log_file};
}

TEST(Logger, LineHasTheNamedLogFormatWithCallerFileAndLine) {
  TempDir dir;
  const auto path = dir / "format.log";
  Logger& log = setup_logger("format_test", path.string(), LogLevel::INFO);
  // The logging call must stay on the very next line, since its number is compared with the one in
  // the record.
  const int line = __LINE__ + 1;
  log.info("queued {} files for {}", 3, "ocr");
  log.debug("below the level");

  const auto lines = lines_of(read_file(path));
  ASSERT_EQ(lines.size(), 1u);
  // The first group captures the process id and the second the source line; the file appears by
  // its base name only.
  const std::regex expected(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d \[INFO\] \[PID:(\d+)\] logger_test\.cpp:(\d+) - queued 3 files for ocr)");
  std::smatch match;
  ASSERT_TRUE(std::regex_match(lines[0], match, expected)) << lines[0];
  EXPECT_EQ(match[1], std::to_string(::getpid()));
  EXPECT_EQ(match[2], std::to_string(line));
}

TEST(Logger, ExceptionLogsAtErrorWithTypeMessageAndNestedCauses) {
  TempDir dir;
  const auto path = dir / "trace.log";
  Logger& log = setup_logger("trace_test", path.string(), LogLevel::INFO);
  try {
    try {
      throw std::invalid_argument("bad port");
    } catch (...) {
      // Thrown inside the catch block so that the invalid_argument is attached as the nested
      // cause.
      std::throw_with_nested(std::runtime_error("cannot start"));
    }
  } catch (...) {
    log.exception("Error starting {}", "server");
  }
  const auto lines = lines_of(read_file(path));
  // One line for the message, one for the outer error and one for its cause.
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_THAT(lines[0], ::testing::HasSubstr("[ERROR]"));
  EXPECT_THAT(lines[0], ::testing::EndsWith("- Error starting server"));
  EXPECT_EQ(lines[1], "std::runtime_error: cannot start");
  EXPECT_EQ(lines[2], "Caused by: std::invalid_argument: bad port");
}

TEST(Logger, ExceptionTraceNamesNonStandardErrors) {
  try {
    throw 42;
  } catch (...) {
    EXPECT_EQ(current_exception_trace(), "int");
  }
  // With no error being handled the trace is empty, which is how Logger::dispatch knows to attach
  // none.
  EXPECT_EQ(current_exception_trace(), "");
}

TEST(Logger, RecordsPassToEveryAncestorAndTheRoot) {
  auto parent_handler = std::make_shared<CapturingHandler>(LogLevel::NOTSET, LogFormatter("%(name)s %(message)s"));
  auto root_handler = std::make_shared<CapturingHandler>(
      LogLevel::INFO, LogFormatter("%(asctime)s - %(name)s - %(levelname)s - %(message)s"));
  // The child exists before its parent: the parent still takes its records.
  Logger& child = named_logger("hier_test.child");
  child.set_level(LogLevel::DEBUG);
  Logger& parent = named_logger("hier_test");
  // Creating "hier_test" moved the child here from the root.
  ASSERT_EQ(child.parent(), &parent);
  EXPECT_EQ(parent.parent(), &root_logger());
  parent.add_handler(parent_handler);
  root_logger().add_handler(root_handler);

  child.info("to both");
  child.debug("to the parent only");

  EXPECT_THAT(parent_handler->texts(),
              ::testing::ElementsAre("hier_test.child to both", "hier_test.child to the parent only"));
  std::vector<std::string> at_root;
  // The root's handler gets the records of every logger, so those of this test are picked out by
  // name.
  for (const auto& text : root_handler->texts()) {
    if (text.find("hier_test") != std::string::npos) at_root.push_back(text);
  }
  // The child's DEBUG level lets both records through; the root handler's INFO level then drops
  // the second. The root logger's own WARNING level plays no part, because only the originating
  // logger's level is tested.
  ASSERT_EQ(at_root.size(), 1u);
  EXPECT_TRUE(std::regex_match(at_root[0],
                               std::regex(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d,\d{3} - hier_test\.child - INFO - to both)")))
      << at_root[0];
}

TEST(Logger, SetupTwiceKeepsOneHandlerAndChangesOnlyTheLoggerLevel) {
  TempDir dir;
  const auto path = dir / "twice.log";
  Logger& first = setup_logger("twice_test", path.string(), LogLevel::WARNING);
  Logger& second = setup_logger("twice_test", path.string(), LogLevel::DEBUG);
  EXPECT_EQ(&first, &second);
  ASSERT_EQ(second.handlers().size(), 1u);
  EXPECT_EQ(second.level(), LogLevel::DEBUG);
  EXPECT_EQ(second.handlers()[0]->level(), LogLevel::WARNING);
  // Passes the logger, now at DEBUG, but not the handler, still at WARNING from the first set-up.
  second.info("dropped by the handler");
  second.warning("written once");
  EXPECT_EQ(lines_of(read_file(path)).size(), 1u);
}

TEST(Logger, HandlersOfOnePathShareOneFile) {
  TempDir dir;
  fs::create_directories(dir / "sub");
  auto a = LogFile::open(dir / "shared.log");
  // A different spelling of the same path; "sub" was created so that the ".." step goes through a
  // real folder.
  auto b = LogFile::open(dir / "sub" / ".." / "shared.log");
  EXPECT_EQ(a.get(), b.get());
  EXPECT_NE(a.get(), LogFile::open(dir / "other.log").get());
}

// A FIFO at a log's name (or a link to one) would hold the open - and the start - until
// someone reads it: it is refused at once, as is anything else but a regular file.
TEST(Logger, ALogPathThatIsNoRegularFileIsRefusedAtOnce) {
  TempDir dir;
  ASSERT_EQ(::mkfifo((dir / "fifo.log").c_str(), 0600), 0);
  fs::create_symlink(dir / "fifo.log", dir / "link.log");
  fs::create_directories(dir / "folder.log");
  // The link is reported as what it points to, so it counts as a FIFO too.
  const std::pair<const char*, const char*> cases[] = {
      {"fifo.log", "a FIFO"}, {"link.log", "a FIFO"}, {"folder.log", "a directory"}};
  for (const auto& [name, kind] : cases) {
    const fs::path path = dir / name;
    // Opened on another thread so that an open that blocks fails the test after 10 seconds instead
    // of hanging it.
    auto opened = std::async(std::launch::async, [&path] { return LogFile::open(path); });
    if (opened.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
      // Let the blocked open go on: a reader that opens and leaves at once.
      const int reader = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
      ADD_FAILURE() << "opening " << name << " as a log still waited after 10 s instead of being refused";
      opened.wait();
      // Closed only after the wait, so that a reader is present until the blocked open has
      // returned.
      if (reader >= 0) ::close(reader);
      continue;
    }
    try {
      opened.get();
      ADD_FAILURE() << name << " was opened as a log";
    } catch (const std::system_error& e) {
      // The ending comes from std::system_error, which appends the text of its error code, here
      // EINVAL.
      EXPECT_EQ(std::string(e.what()), "open log file " + path.string() + ": it is " + kind +
                                           ", not a regular file: " + std::strerror(EINVAL));
    }
  }
  // The refusal must leave the FIFO in place, neither removed nor replaced by a file.
  EXPECT_TRUE(fs::is_fifo(dir / "fifo.log"));
}

TEST(Logger, LevelComesFromTheSettingInAnyCase) {
  SettingsSandbox sandbox;
  // "WARN" and "FATAL" are not level names, and neither is " INFO" with its leading space, so
  // these get the INFO fallback.
  const std::pair<const char*, LogLevel> cases[] = {
      {"debug", LogLevel::DEBUG}, {"Warning", LogLevel::WARNING}, {"error", LogLevel::ERROR},
      {"CRITICAL", LogLevel::CRITICAL}, {"WARN", LogLevel::INFO}, {"FATAL", LogLevel::INFO},
      {"", LogLevel::INFO}, {" INFO", LogLevel::INFO}};
  for (const auto& [text, level] : cases) {
    sandbox.set_env("LOG_LEVEL", text);
    EXPECT_EQ(get_log_level(), level) << text;
  }
}

TEST(Logger, NamedLogLiesInTheLogFolderWhichIsCreated) {
  SettingsSandbox sandbox;
  sandbox.set_env("LOG_DIR", "deep/logs");
  // The expected path is still relative with its ".." kept, and the dot in the logger's name stays
  // part of the file name.
  EXPECT_EQ(get_log_path("a.b"), fs::path("../.aiservice_system/deep/logs/a.b.log"));
  Logger& log = get_logger("folder_test.named");
  log.warning("hello");
  EXPECT_THAT(read_file(sandbox.path() / ".aiservice_system/deep/logs/folder_test.named.log"),
              ::testing::HasSubstr("[WARNING]"));
  // A second request finds the same logger and adds no further handler.
  EXPECT_EQ(&get_logger("folder_test.named"), &log);
  EXPECT_EQ(log.handlers().size(), 1u);
}

// Each case writes a first line, then a second one that brings the file to `total` bytes.
TEST(LogRotation, RotatesWhenTheRecordWouldReachTheLimit) {
  struct Case {
    std::uintmax_t total;
    bool rotates;
  };
  // The limit itself already rotates: a file may grow to at most one byte less.
  for (const Case c : {Case{kLogMaxBytes - 1, false}, Case{kLogMaxBytes, true}}) {
    TempDir dir;
    const auto path = dir / "x.log";
    auto file = LogFile::open(path);
    file->enable_rotation(gzip_rotation());
    const std::string first(99, 'a');
    file->write(first);
    // The first line takes 99 + 1 = 100 bytes and this one adds its own break: for a total of
    // 5242879 it has 5242778 letters, and 100 + 5242778 + 1 = 5242879.
    const std::string second(c.total - 100 - 1, 'b');
    file->write(second);
    SCOPED_TRACE(c.total);
    EXPECT_EQ(fs::exists(dir / "x.log.1.gz"), c.rotates);
    if (c.rotates) {
      EXPECT_EQ(gunzip(dir / "x.log.1.gz"), first + "\n");
      EXPECT_EQ(read_file(path), second + "\n");
    } else {
      EXPECT_EQ(fs::file_size(path), c.total);
    }
  }
}

TEST(LogRotation, OversizedRecordIntoAnEmptyFileIsWrittenThenTheNextRotates) {
  TempDir dir;
  const auto path = dir / "big.log";
  auto file = LogFile::open(path);
  file->enable_rotation(gzip_rotation(16));
  // 41 bytes with the break, far above the limit of 16, but rotating an empty file would gain
  // nothing.
  file->write(std::string(40, 'x'));
  EXPECT_FALSE(fs::exists(dir / "big.log.1.gz"));
  // The file already holds 41 bytes, so this record moves them to the first backup and starts
  // afresh.
  file->write("next");
  EXPECT_EQ(gunzip(dir / "big.log.1.gz"), std::string(40, 'x') + "\n");
  EXPECT_EQ(read_file(path), "next\n");
}

TEST(LogRotation, KeepsTenGzipBackupsNewestFirst) {
  TempDir dir;
  const auto path = dir / "x.log";
  auto file = LogFile::open(path);
  file->enable_rotation(gzip_rotation());
  // Each record fills half the limit, so every second record starts a new file.
  auto record = [](int i) { return std::string(kLogMaxBytes / 2 - 1, static_cast<char>('A' + i)); };
  // A record with its break takes 2621440 bytes, so a second one would bring the file to exactly
  // 5242880. Every record after the first therefore rotates: 12 records make 11 rotations, and
  // record 0 drops out behind the ten backups.
  for (int i = 0; i < 12; ++i) file->write(record(i));

  EXPECT_EQ(read_file(path), record(11) + "\n");
  for (int backup = 1; backup <= 10; ++backup) {
    const auto name = dir / ("x.log." + std::to_string(backup) + ".gz");
    ASSERT_TRUE(fs::exists(name)) << name;
    // Backup 1 holds record 10 and backup 10 holds record 1. Comparing inside EXPECT_TRUE keeps a
    // failure from printing both texts of 2.6 million characters.
    EXPECT_TRUE(gunzip(name) == record(11 - backup) + "\n") << name;
  }
  EXPECT_FALSE(fs::exists(dir / "x.log.11.gz"));
  EXPECT_FALSE(fs::exists(dir / "x.log.1"));
  // The live file and ten backups, with no temporary file left over.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 11);
}

TEST(LogRotation, FailureGoesToStandardErrorAndTheNextRecordIsWritten) {
  TempDir dir;
  const auto path = dir / "fail.log";
  int calls = 0;
  // With a limit of 16, "first record" and its break take 13 bytes, so each later record needs a
  // rotation. The first compression fails and later ones do the real work.
  LogFile::Rotation rotation{16, 2, add_gzip_extension, [&](const std::string& source, const std::string& target) {
                               if (++calls == 1) throw std::runtime_error("disk gone");
                               compress_log_file(source, target);
                             }};
  auto handler = std::make_shared<RotatingFileHandler>(path, LogLevel::DEBUG, LogFormatter(), rotation);
  Logger& log = named_logger("rotation_failure_test");
  log.set_level(LogLevel::DEBUG);
  log.add_handler(handler);

  log.info("first record");
  ::testing::internal::CaptureStderr();
  // LogHandler::handle reports the failure itself, so the caller of info() sees no exception.
  EXPECT_NO_THROW(log.info("lost record"));
  const std::string report = ::testing::internal::GetCapturedStderr();
  EXPECT_THAT(report, ::testing::HasSubstr("--- Logging error ---"));
  EXPECT_THAT(report, ::testing::HasSubstr("std::runtime_error: disk gone"));
  log.info("third record");
  // The failed rotation kept the first record, and the third record's rotation then moved it to
  // the backup; the second is in neither file.
  EXPECT_EQ(gunzip(dir / "fail.log.1.gz"), "first record\n");
  EXPECT_EQ(read_file(path), "third record\n");
}

TEST(LogRotation, CompressingAMissingFileFailsBeforeWriting) {
  TempDir dir;
  EXPECT_THROW(compress_log_file((dir / "missing.log").string(), (dir / "missing.log.1.gz").string()),
               fs::filesystem_error);
  // A failed compression must not leave an empty target that could pass for a backup.
  EXPECT_FALSE(fs::exists(dir / "missing.log.1.gz"));
}

TEST(LoggerConcurrency, RecordsFromManyThreadsComeOutWholeAcrossRotations) {
  TempDir dir;
  const auto path = dir / "busy.log";
  // A line is at most 60 characters and a break, so a file holds at least 67 of them and 800
  // records fill at most 12 files. Fifty backups are therefore enough that none is dropped.
  auto handler = std::make_shared<RotatingFileHandler>(path, LogLevel::DEBUG, LogFormatter("%(message)s"),
                                                       gzip_rotation(4096, 50));
  Logger& log = named_logger("concurrency_test");
  log.set_level(LogLevel::DEBUG);
  log.add_handler(handler);
  constexpr int kThreads = 4;
  constexpr int kRecords = 200;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&log, t] {
      for (int i = 0; i < kRecords; ++i) log.info("thread {} record {} {}", t, i, std::string(40, 'z'));
    });
  }
  // Joined before reading, so that every record has been written and no rotation is still renaming
  // files.
  for (auto& thread : threads) thread.join();

  std::string all = read_file(path);
  // Backups are numbered without gaps from 1, so the first missing number ends the search.
  for (int backup = 1; fs::exists(dir / ("busy.log." + std::to_string(backup) + ".gz")); ++backup) {
    all += gunzip(dir / ("busy.log." + std::to_string(backup) + ".gz"));
  }
  const auto lines = lines_of(all);
  // The order between threads is open, so only the count and the shape of the lines are checked: a
  // lost record changes the count, and a torn or mixed one breaks the pattern.
  EXPECT_EQ(lines.size(), static_cast<std::size_t>(kThreads * kRecords));
  const std::regex whole(R"(thread \d record \d+ z{40})");
  for (const auto& line : lines) ASSERT_TRUE(std::regex_match(line, whole)) << line;
}

}  // namespace
}  // namespace ai_service_common::utils
