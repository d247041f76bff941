/*
 * Checks how a task ends, awaits and re-reserves its inference server, mostly by comparing exact
 * log lines, request counts and recorded sleeps. The runtime record under a per-test service root
 * links the parts: a fake server or write_record puts a pid and version there, and the class under
 * test reads them back. Readiness polls and retry waits run on a fake clock, so ten minutes of
 * polling pass at once. Tests that signal a real child use process utilities that are not tied to
 * that clock. Children forked by a test are reaped in it.
 */
#include "ai_service/tasks/tasks/server_task_abc.h"

#include "ai_service/exceptions/exceptions.h"
#include "ai_service_common/exceptions/general_exceptions.h"
#include "ai_service_common/exceptions/not_implemented_error.h"
#include "ai_service_common/exceptions/service_exception.h"
#include "ai_service/managers/file_queue_manager.h"
#include "tests/fakes/fake_inference_server.h"
#include "tests/fakes/fake_program.h"
#include "tests/support/fake_clock.h"
#include "tests/support/file_tasks.h"
#include "tests/support/log_capture.h"
#include "tests/support/service_folders.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

namespace ai_service::tasks::tasks {
namespace {

using ai_service::testing::FakeClock;
using ai_service::testing::FakeInferenceServer;
using ai_service::testing::FakeReply;
using ai_service::testing::FakeServerOptions;
using ai_service::testing::LogCapture;
using ai_service_common::utils::LogLevel;
using models::TaskType;
using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::Not;

// The smallest concrete task: its overrides do no work, so what a test sees comes from
// ServerTaskABC and ServerTaskClass.
class EchoServerTask : public ServerTaskABC {
 public:
  EchoServerTask(models::TaskInfo& task_info, const TaskClass& cls) : ServerTaskABC(task_info, cls) {}
  std::vector<models::TaskInfo> get_new_subtasks() override { return {}; }

 protected:
  models::TaskResult _run() override { return models::TaskResult{{}, true}; }
};

using EchoServerTaskClass = TaskClassOf<EchoServerTask, ServerTaskClass>;

// Process utilities that end nothing and record what they were asked.
class RecordingProcessUtils : public ProcessUtils {
 public:
  // True by default, so _kill_server gets past its early return for a vanished process and reaches
  // the start time checks.
  bool pid_exists(std::int64_t) override { return exists; }
  // Both signals land in the same list, so an empty list proves that neither terminate nor kill
  // was called.
  void terminate(std::int64_t pid) override { signalled.push_back(pid); }
  void kill(std::int64_t pid) override { signalled.push_back(pid); }
  // Reports the process as ended at once, so _kill_server never goes on to the kill step.
  bool wait(std::int64_t, double) override { return true; }
  std::optional<std::chrono::system_clock::time_point> start_time(std::int64_t) override { return started; }
  // A fixed number above 1, because the range check comes before the own-pid check and would
  // otherwise answer first.
  std::int64_t own_pid() override { return 4242; }

  bool exists = true;
  // Long before any record was written, as a server's own process started.
  std::optional<std::chrono::system_clock::time_point> started = std::chrono::system_clock::time_point{};
  std::vector<std::int64_t> signalled;
};

// The pid of a process that has ended and been reaped.
std::int64_t vanished_pid() {
  // The child must be reaped as well as ended: a zombie keeps its pid, and the process would not
  // yet be gone.
  const pid_t child = fork();
  // _exit skips the exit handlers and the stdio buffers that the child copied from the test
  // process.
  if (child == 0) _exit(0);
  waitpid(child, nullptr, 0);
  return child;
}

// A child that ignores SIGTERM and waits to be killed; started once it ignores it.
pid_t start_sigterm_ignoring_child() {
  // The pipe orders the two processes: the child writes its byte only after SIGTERM is ignored,
  // and the parent blocks until then. Without it an early SIGTERM could end the child, and no kill
  // would be needed.
  int ready[2];
  if (pipe(ready) != 0) throw std::runtime_error("pipe");
  const pid_t child = fork();
  if (child == 0) {
    signal(SIGTERM, SIG_IGN);
    close(ready[0]);
    const char byte = 1;
    if (write(ready[1], &byte, 1) != 1) _exit(3);
    while (true) pause();
  }
  // With the parent's write end closed, a child that dies before writing makes read return 0
  // instead of blocking for ever. A failed fork ends in the same exception, as no writer is left.
  close(ready[1]);
  char byte = 0;
  if (read(ready[0], &byte, 1) != 1) throw std::runtime_error("child did not start");
  close(ready[0]);
  return child;
}

// A child running `sleep`: a harmless process for a signal that must not reach it.
pid_t start_sleeping_child() {
  const pid_t child = fork();
  if (child == 0) {
    ::execlp("sleep", "sleep", "60", static_cast<char*>(nullptr));
    // Reached only when execlp fails; a successful call replaces the child's program and does not
    // return.
    _exit(127);
  }
  // A failed fork must not leave here as a pid: -1 given to kill(2) addresses every process the
  // caller may signal.
  if (child < 0) throw std::runtime_error("fork");
  return child;
}

// Holds what each test shares with the class under test: the service root, the clock, the log and
// a task record. They are members so that they outlive the descriptors and tasks a test builds,
// which keep pointers or references to them.
class ServerTaskTest : public ::testing::Test {
 protected:
  void SetUp() override { root_ = ai_service::testing::fresh_service_root(); }

  // By default the process utilities wait on the fake clock too, which suits tests where no real
  // process has to react to a signal.
  ServerTaskEnvironment environment(ProcessUtils* processes = nullptr) {
    return {&clock_, processes ? processes : &posix_, &log_.logger()};
  }
  // The version is non-empty, so the readiness wait accepts the first reply; tests of a server
  // that is not ready override it.
  FakeServerOptions server_options(const std::string& name, std::optional<std::int64_t> pid) {
    FakeServerOptions options;
    options.name = name;
    options.root = root_;
    options.version = "2.0.1";
    options.pid = pid;
    return options;
  }
  // Writes a record without starting a server, for tests that need only its pid or version.
  // Calling it again for the same name replaces the record, also under a task that already exists.
  void write_record(const std::string& name, std::optional<std::int64_t> pid, const std::string& version = "1.0") {
    ai_service::testing::write_runtime_record(
        root_, name, ai_service::testing::fake_runtime_record(std::nullopt, "127.0.0.1", 1, pid, version));
  }
  std::vector<std::string> messages(LogLevel level) { return log_.messages(level); }

  std::filesystem::path root_;
  FakeClock clock_;
  // Must stay below clock_: members are initialised in declaration order, and this one takes the
  // clock in its initialiser.
  PosixProcessUtils posix_{clock_};
  LogCapture log_;
  models::TaskInfo record_;
};

// One scripted failure is followed by the server's default reply. The pid belongs to no process,
// so the hook runs through all its steps without sending a signal.
TEST_F(ServerTaskTest, ARequestThatFailsOnceRunsTheFailureHookOnceAndReturnsTheSecondReply) {
  const auto pid = vanished_pid();
  FakeInferenceServer server(server_options("ocr-server", pid));
  server.script("POST", "/task", {FakeReply::error_envelope(500, "busy", 1006)});
  EchoServerTaskClass cls("EchoServerTask", TaskType::OCR_TASK, "ocr-server", environment());
  EchoServerTask task(record_, cls);

  const auto reply = task.post("/task", socket_request_wrapper::Json{{"files", {"a.png"}}});

  EXPECT_EQ(reply["data"]["results"]["a.png"], "ocr-server result for a.png");
  EXPECT_EQ(server.requests_to("/task").size(), 2u);
  // The hook reserves the resource once per run, so this count is also the number of times the
  // hook ran.
  EXPECT_EQ(server.requests_to("/acquire_resource").size(), 1u);
  const auto info = messages(LogLevel::INFO);
  EXPECT_THAT(info, Contains("Attempting to terminate process " + std::to_string(pid)));
  EXPECT_THAT(info, Contains("Process " + std::to_string(pid) + " no longer exists"));
  // A missing process leaves _kill_server by its early return, before the line that reports a
  // completed termination.
  EXPECT_THAT(info, Not(Contains("Process " + std::to_string(pid) + " termination completed")));
  EXPECT_THAT(info, Contains("Checking ocr-server server ready."));
  EXPECT_EQ(messages(LogLevel::WARNING),
            (std::vector<std::string>{"ocr-server server killed.", "ocr-server server restarted.",
                                      "ocr-server resource acquired."}));
  // The readiness wait sleeps 5 s before its first check, then the attempt follows 1 s after.
  EXPECT_EQ(clock_.sleeps(), (std::vector<double>{5.0, 1.0}));
}

// The hook also runs after the last attempt, so two failed attempts give two resource reservations
// although no third request follows.
TEST_F(ServerTaskTest, ARequestThatFailsTwiceRaisesPostTimeoutErrorAfterTheSecondHook) {
  FakeInferenceServer server(server_options("image-caption-server", vanished_pid()));
  server.script("POST", "/task",
                {FakeReply::error_envelope(500, "busy", 1006), FakeReply::error_envelope(500, "still busy", 1006)});
  EchoServerTaskClass cls("EchoServerTask", TaskType::IMAGE_CAPTION_TASK, "image-caption-server", environment());
  EchoServerTask task(record_, cls);

  try {
    task.post("/task", socket_request_wrapper::Json{{"files", {"a.png"}}});
    FAIL() << "post succeeded";
  } catch (const exceptions::PostTimeoutError& e) {
    // The text comes from the last attempt: "still busy", not the first attempt's "busy".
    EXPECT_STREQ(e.what(), "Failed to request server after retries: still busy");
    try {
      // Throws the nested cause if there is one; control reaches the next line only when post
      // attached none.
      std::rethrow_if_nested(e);
      FAIL() << "no cause attached";
    } catch (const ai_service_common::exceptions::ServiceError& cause) {
      EXPECT_EQ(cause.message(), "still busy");
    }
  }
  EXPECT_EQ(server.requests_to("/task").size(), 2u);
  EXPECT_EQ(server.requests_to("/acquire_resource").size(), 2u);
  // The error's text, a blank and the trace, on the line of the message.
  const auto errors = messages(LogLevel::ERROR);
  // Both hook runs succeed and log no error, so the one entry is post's own. The assertion also
  // guards the index below.
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_THAT(errors[0], ::testing::StartsWith("Failed to request server after retries: still busy "));
  // The prefix already holds the error's text, so it is cut off first; the match then has to come
  // from the trace.
  EXPECT_THAT(errors[0].substr(std::string("Failed to request server after retries: still busy ").size()),
              HasSubstr("still busy"));
}

// The reservation is the hook's last step. Its error leaves the hook, the client still makes the
// second attempt, and the default reply answers it.
TEST_F(ServerTaskTest, AFailedAcquireInTheHookEndsItAndTheClientGoesOn) {
  FakeInferenceServer server(server_options("ocr-server", vanished_pid()));
  server.script("POST", "/task", {FakeReply::error_envelope(500, "busy", 1006)});
  // A default reply, unlike a scripted one, is not used up, so repeating the reservation cannot
  // succeed.
  server.set_default("POST", "/acquire_resource", FakeReply::error_envelope(500, "no memory", 1004));
  EchoServerTaskClass cls("EchoServerTask", TaskType::OCR_TASK, "ocr-server", environment());
  EchoServerTask task(record_, cls);

  EXPECT_NO_THROW(task.post("/task", socket_request_wrapper::Json{{"files", {"a.png"}}}));
  const auto warnings = messages(LogLevel::WARNING);
  EXPECT_THAT(warnings, Contains("Failed to acquire resource: no memory\n\n"));
  // This line is logged after acquire_resource returns, so an exception there skips it.
  EXPECT_THAT(warnings, Not(Contains("ocr-server resource acquired.")));
}

TEST_F(ServerTaskTest, AServerThatDoesNotComeBackEndsTheHookAfterTheBoundedWait) {
  // The in-process fake publishes this test's own pid: the hook must refuse to end it.
  FakeInferenceServer server(server_options("ocr-server", std::nullopt));
  server.script("POST", "/task", {FakeReply::error_envelope(500, "busy", 1006)});
  // A successful reply with an empty version counts as not ready, so polling goes on although the
  // server answers.
  server.set_default("GET", "/version", FakeReply::success({{"version", ""}}));
  EchoServerTaskClass cls("EchoServerTask", TaskType::OCR_TASK, "ocr-server", environment());
  EchoServerTask task(record_, cls);

  EXPECT_NO_THROW(task.post("/task", socket_request_wrapper::Json{{"files", {"a.png"}}}));

  const auto records = log_.records();
  const auto refusal = std::find_if(records.begin(), records.end(),
                                    [](const auto& r) { return r.message == "Failed to kill server."; });
  // Stops the test before an end iterator is dereferenced below.
  ASSERT_NE(refusal, records.end());
  // The log message is the same for each refusal; the reason travels in the entry's trace field.
  EXPECT_THAT(refusal->trace.value_or(""), HasSubstr("this service's own process"));
  EXPECT_THAT(messages(LogLevel::ERROR),
              Contains(HasSubstr("Error executing on_failure callback: Server ocr-server not ready after waiting 600 "
                                 "seconds.")));
  EXPECT_THAT(messages(LogLevel::WARNING), Not(Contains("ocr-server server restarted.")));
  // The timeout leaves the hook before its reservation step, so the server must see no such
  // request.
  EXPECT_TRUE(server.requests_to("/acquire_resource").empty());
  // Check n takes place 5n seconds after the start, and the bound is tested after each check: the
  // 120th reaches 600 s and ends the wait.
  EXPECT_EQ(server.requests_to("/version").size(), 120u);
}

TEST_F(ServerTaskTest, AServerThatIgnoresTerminateIsKilled) {
  const pid_t child = start_sigterm_ignoring_child();
  // The server's record is written after its process started, as a real server's is.
  FakeInferenceServer server(server_options("video-server", child));
  // Not the fixture's posix_: on the fake clock the timeout would pass without giving a real
  // process time to end.
  PosixProcessUtils real_time;
  EchoServerTaskClass cls("EchoServerTask", TaskType::VIDEO_SCENE_DETECT_TASK, "video-server",
                          ServerTaskEnvironment{&clock_, &real_time, &log_.logger()});

  // The child ignores SIGTERM, so the first wait uses up its whole timeout; a short one keeps the
  // test quick.
  cls._kill_server(0.3);

  int status = 0;
  // The child is the test's own, so its exit status is still there to collect and tells which
  // signal ended it.
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(WTERMSIG(status), SIGKILL);
  const std::string p = std::to_string(child);
  EXPECT_EQ(messages(LogLevel::INFO),
            (std::vector<std::string>{"Attempting to terminate process " + p,
                                      "Process " + p + " still alive after trying to terminate, sending kill signal",
                                      "Process " + p + " termination completed"}));
  // The completion line is logged even if the second wait fails, so it is the absent warning that
  // shows the process ended.
  EXPECT_TRUE(messages(LogLevel::WARNING).empty());
}

// The fake server runs as a separate program here, so that SIGTERM ends it and not the test. Port
// 0 lets the system pick a free port.
TEST_F(ServerTaskTest, AServerThatEndsOnTerminateIsNotKilled) {
  ai_service::testing::FakeProgram program(
      std::filesystem::path(AI_SERVICE_FAKES_DIR) / "fake_inference_server",
      {"--name", "transcription-server", "--root", root_.string(), "--host", "127.0.0.1", "--port", "0"});
  PosixProcessUtils real_time;
  EchoServerTaskClass cls("EchoServerTask", TaskType::TRANSCRIPTION_TASK, "transcription-server",
                          ServerTaskEnvironment{&clock_, &real_time, &log_.logger()});

  cls._kill_server();

  EXPECT_FALSE(program.running());
  const std::string p = std::to_string(program.pid());
  // No "still alive" line between these two: the wait after terminate succeeded and the kill step
  // was skipped.
  EXPECT_EQ(messages(LogLevel::INFO), (std::vector<std::string>{"Attempting to terminate process " + p,
                                                                "Process " + p + " termination completed"}));
}

TEST_F(ServerTaskTest, APidThatCannotNameTheServerIsRefused) {
  struct Case {
    std::string name;
    std::optional<std::int64_t> pid;
    // Part of the text expected in the trace. It tells which check refused the pid, since the log
    // message does not.
    std::string reason;
    // False removes the start time. That case uses an ordinary pid, 3688, which passes the range,
    // own-pid and existence checks first.
    bool start_time_known = true;
  };
  // Numbers past pid_t would be cut to another process's pid (2^32 + 3688 to 3688), to every
  // process (2^32 - 1 to -1), to this process group (2^32 to 0) or to a group (2^31).
  const std::vector<Case> cases = {
      {"zero", 0, "not a server process id"},
      {"init", 1, "not a server process id"},
      {"negative", -7, "not a server process id"},
      {"own", 4242, "this service's own process"},
      {"absent", std::nullopt, "has no pid"},
      {"past pid_t", (std::int64_t{1} << 32) + 3688, "not a server process id"},
      {"cut to -1", (std::int64_t{1} << 32) - 1, "not a server process id"},
      {"cut to 0", std::int64_t{1} << 32, "not a server process id"},
      {"cut to a group", std::int64_t{1} << 31, "not a server process id"},
      {"unknown start time", 3688, "its start time cannot be read", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh log for each case hides nothing from earlier ones, so the count of two entries below
    // is exact.
    LogCapture log;
    // Its default answers satisfy the later checks, so a pid that slipped through would show up in
    // signalled.
    RecordingProcessUtils processes;
    if (!c.start_time_known) processes.started.reset();
    write_record("ocr-server", c.pid);
    EchoServerTaskClass cls("EchoServerTask", TaskType::OCR_TASK, "ocr-server",
                            ServerTaskEnvironment{&clock_, &processes, &log.logger()});
    cls._kill_server();
    EXPECT_TRUE(processes.signalled.empty());
    const auto records = log.records();
    // A failure here leaves the whole test, not just this case, because the entries are indexed
    // below.
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].message, "Attempting to terminate process " + (c.pid ? std::to_string(*c.pid) : "None"));
    EXPECT_EQ(records[1].level, LogLevel::WARNING);
    EXPECT_EQ(records[1].message, "Failed to kill server.");
    ASSERT_TRUE(records[1].trace.has_value());
    // Refusals put their own text in the trace, while the absent pid is an ordinary exception
    // logged with its full trace; the reason must appear either way.
    EXPECT_THAT(*records[1].trace, HasSubstr(c.reason));
  }
}

TEST_F(ServerTaskTest, ARecordPidThatOnlyCutTo32BitsNamesAProcessLeavesThatProcessAlone) {
  const pid_t child = start_sleeping_child();
  // The low 32 bits are the child's pid: for a child 5000 the record holds 4294972296, which cut
  // to 32 bits is 5000 again.
  write_record("ocr-server", (std::int64_t{1} << 32) + child);
  PosixProcessUtils real_time;
  EchoServerTaskClass cls("EchoServerTask", TaskType::OCR_TASK, "ocr-server",
                          ServerTaskEnvironment{&clock_, &real_time, &log_.logger()});

  cls._kill_server(0.1);

  // With WNOHANG, waitpid returns 0 while the child still runs and its pid once it has ended.
  EXPECT_EQ(waitpid(child, nullptr, WNOHANG), 0) << "the process the cut pid names was ended";
  const auto records = log_.records();
  ASSERT_FALSE(records.empty());
  EXPECT_EQ(records.back().message, "Failed to kill server.");
  EXPECT_THAT(records.back().trace.value_or(""), HasSubstr("not a server process id"));
  ::kill(child, SIGKILL);
  waitpid(child, nullptr, 0);
}

TEST_F(ServerTaskTest, AProcessThatStartedAfterTheRecordWasWrittenIsNotEnded) {
  // A real process started after the record's last write: the pid was reused.
  const pid_t child = start_sigterm_ignoring_child();
  // Must name the file that write_record creates, since its write time is moved below.
  const auto path = root_ / "runtime" / "ocr-server-runtime.json";
  write_record("ocr-server", child);
  // Without this the record would be newer than the child and its pid accepted. An hour back puts
  // the start far beyond the 1 s of slack.
  std::filesystem::last_write_time(path, std::filesystem::file_time_type::clock::now() - std::chrono::hours(1));
  PosixProcessUtils real_time;
  EchoServerTaskClass cls("EchoServerTask", TaskType::OCR_TASK, "ocr-server",
                          ServerTaskEnvironment{&clock_, &real_time, &log_.logger()});

  cls._kill_server(0.1);

  EXPECT_TRUE(real_time.pid_exists(child));
  const auto records = log_.records();
  ASSERT_FALSE(records.empty());
  EXPECT_EQ(records.back().message, "Failed to kill server.");
  EXPECT_THAT(records.back().trace.value_or(""), HasSubstr("started after the runtime record of ocr-server"));
  ::kill(child, SIGKILL);
  // Reaps the child, which had to be ended by SIGKILL because it ignores SIGTERM.
  waitpid(child, nullptr, 0);
}

TEST_F(ServerTaskTest, AProcessThatVanishedBetweenTestAndSignalIsAlreadyTerminated) {
  class VanishingProcessUtils : public RecordingProcessUtils {
   public:
    // Passes the checks before the signal and then fails as if the process had ended in between.
    // _kill_server has a separate handler for this error, which logs at INFO instead of warning of
    // a failed kill.
    void terminate(std::int64_t pid) override { throw NoSuchProcessError(pid); }
  } processes;
  write_record("ocr-server", 777);
  EchoServerTaskClass cls("EchoServerTask", TaskType::OCR_TASK, "ocr-server", environment(&processes));
  cls._kill_server();
  EXPECT_EQ(messages(LogLevel::INFO),
            (std::vector<std::string>{"Attempting to terminate process 777", "Process 777 already terminated"}));
}

// There is neither a server nor a record, so each check throws. The loop swallows the error and
// only the time bound ends it.
TEST_F(ServerTaskTest, TheWaitForARestartedServerIsBounded) {
  EchoServerTaskClass cls("EchoServerTask", TaskType::OCR_TASK, "ocr-server", environment());
  const double start = clock_.monotonic();
  EXPECT_THROW(cls._wait_for_server_ready(), ServerRestartTimeoutError);
  const double waited = clock_.monotonic() - start;
  // Elapsed time is tested only at the end of a round, so the wait can overshoot. At 14 s a round,
  // 42 rounds give 588 s and the 43rd ends it at 602 s.
  EXPECT_GE(waited, SERVER_READY_MAX_WAIT_SECONDS);
  // A check of a server without a record costs 9 s of retry waits on top of the 5 s poll.
  EXPECT_LT(waited, SERVER_READY_MAX_WAIT_SECONDS + 5.0 + 9.0 + 1.0);
  EXPECT_EQ(clock_.sleeps().front(), 5.0);
}

TEST_F(ServerTaskTest, AnEmptyVersionIsNotReady) {
  // The pid is never used here: the readiness wait only asks for the version.
  auto options = server_options("ocr-server", 1);
  options.version = "";
  FakeInferenceServer server(options);
  EchoServerTaskClass cls("EchoServerTask", TaskType::OCR_TASK, "ocr-server", environment());
  EXPECT_THROW(cls._wait_for_server_ready(), ServerRestartTimeoutError);
  // One check every 5 s for 600 s.
  EXPECT_EQ(server.requests_to("/version").size(), 120u);
}

TEST_F(ServerTaskTest, TheWaitEndsAtTheFirstVersionReply) {
  FakeInferenceServer server(server_options("ocr-server", 1));
  EchoServerTaskClass cls("EchoServerTask", TaskType::OCR_TASK, "ocr-server", environment());
  cls._wait_for_server_ready();
  // The sleep comes before the check, so even a server that is already up costs one interval, and
  // no second one follows.
  EXPECT_EQ(clock_.sleeps(), std::vector<double>{5.0});
}

// The first half runs without a server, so both hooks fail; the second half uses the same class
// object once a server is up.
TEST_F(ServerTaskTest, ResourceHooksRaiseTheResourceErrors) {
  EchoServerTaskClass cls("EchoServerTask", TaskType::OCR_TASK, "ocr-server", environment());
  try {
    cls.acquire_resource();
    FAIL() << "acquired";
  } catch (const ai_service_common::exceptions::AcquireResourceFailedError& e) {
    EXPECT_THAT(e.message(),
                HasSubstr("Failed to acquire resource: Server is not running or config path is not correct:"));
    // The two line breaks belong to the log entry only; the exception's message is built without
    // them.
    EXPECT_THAT(e.message(), Not(HasSubstr("\n")));
  }
  try {
    cls.release_resource();
    FAIL() << "released";
  } catch (const ai_service_common::exceptions::ReleaseResourceFailedError& e) {
    EXPECT_THAT(e.message(), HasSubstr("Failed to release resource: Server is not running"));
  }
  const auto warnings = messages(LogLevel::WARNING);
  ASSERT_EQ(warnings.size(), 2u);
  EXPECT_THAT(warnings[0], ::testing::EndsWith("\n\n"));
  EXPECT_THAT(warnings[1], Not(HasSubstr("\n")));

  // Starting the server is enough for the same class object to succeed, because each hook builds a
  // new client.
  FakeInferenceServer server(server_options("ocr-server", 1));
  EXPECT_EQ(cls.acquire_resource(), std::nullopt);
  EXPECT_EQ(cls.release_resource(), std::nullopt);
  EXPECT_EQ(server.requests_to("/acquire_resource").size(), 1u);
  EXPECT_EQ(server.requests_to("/release_resource").size(), 1u);
}

TEST_F(ServerTaskTest, AClassWithoutServerCannotBeConstructed) {
  // The class object may lack a server; the error comes only when a task is constructed from it.
  EchoServerTaskClass cls("NoServerTask", TaskType::OCR_TASK, std::nullopt, environment());
  try {
    EchoServerTask task(record_, cls);
    FAIL() << "constructed";
  } catch (const ai_service_common::exceptions::NotImplementedError& e) {
    EXPECT_STREQ(e.what(), "Class NoServerTask must override the '_server_type' attribute.");
  }
}

TEST_F(ServerTaskTest, TaskNameCarriesTheServerVersionOnceKnown) {
  EchoServerTaskClass cls("EchoServerTask", TaskType::OCR_TASK, "ocr-server", environment());
  EchoServerTask task(record_, cls);
  // No record exists yet. An absent version is not kept, so the next call reads the record again.
  EXPECT_EQ(task.get_task_name(), "EchoServerTask:None");
  write_record("ocr-server", 1, "3.2.1");
  EXPECT_EQ(task.get_task_name(), "EchoServerTask:3.2.1");
  write_record("ocr-server", 1, "9.9.9");
  // The first version found stays for the life of the task, so a rewritten record no longer
  // changes its name.
  EXPECT_EQ(task.get_task_name(), "EchoServerTask:3.2.1");
}

TEST_F(ServerTaskTest, FileMapKeysFilesByPath) {
  const auto first = managers::FileTaskWrapper::from_file_path("/cache/a.png");
  const auto second = managers::FileTaskWrapper::from_file_path("/cache/b.png");
  record_.files = {first, second};
  EchoServerTaskClass cls("EchoServerTask", TaskType::OCR_TASK, "ocr-server", environment());
  EchoServerTask task(record_, cls);
  const auto map = task.get_file_map();
  // Guards the lookups below, where at() would throw for a missing key.
  ASSERT_EQ(map.size(), 2u);
  EXPECT_EQ(map.at(std::string("/cache/a.png")).uuid, "/cache/a.png");
  EXPECT_EQ(map.at(std::string("/cache/b.png")).uuid, "/cache/b.png");

  // A file cancelled off the queue before the task marked it is left out, not the batch.
  const auto queued = ai_service::testing::path_task("/data/queued.png", {models::FileTaskType::IMAGE_OCR});
  // Never added to the queue, so looking up its path throws std::out_of_range, just as for a file
  // already taken off.
  const auto cancelled = ai_service::testing::path_task("/data/cancelled.png", {models::FileTaskType::IMAGE_OCR});
  managers::get_file_queue_manager().add_files(std::vector{queued});
  // The cancelled file comes first, so the queued one is reached only if the loop goes on after
  // the failed lookup.
  record_.files = {cancelled, queued};
  EchoServerTask batch(record_, cls);
  const auto kept = batch.get_file_map();
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(kept.at(std::string("/data/queued.png")).uuid, "/data/queued.png");
  // With no file left there is nothing to send: the lookup's error fails the task.
  record_.files = {cancelled};
  EchoServerTask none(record_, cls);
  // The map is empty and a lookup has failed, so the kept exception is rethrown. A record with no
  // files at all would give an empty map instead.
  EXPECT_THROW(none.get_file_map(), std::out_of_range);
}

}  // namespace
}  // namespace ai_service::tasks::tasks
