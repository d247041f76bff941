/*
 * Starts real servers inside the test process and judges them from outside. The listen
 * configuration and any earlier runtime record are put on disk first, because the server's
 * constructor reads the one and its start reads the other. run() then goes on a thread of its own
 * while the test sends HTTP requests or waits for the start to be refused. Starts that succeed are
 * judged by their replies, runtime record, log and socket file; refused ones by the outcome, the
 * text on standard output and what they left untouched on disk.
 */
#include "ai_service_server_base/server/ai_service_app.h"

#include "ai_service_common/server_registry/socket_path.h"
#include "ai_service_common/utils/file_errors.h"
#include "ai_service_common/utils/folders.h"
#include "tests/support/free_port.h"
#include "tests/support/private_runtime_dir.h"
#include "tests/support/service_folders.h"
#include "tests/support/file_text.h"

#include <gtest/gtest.h>
#include <httplib.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <future>
#include <optional>
#include <sstream>
#include <string>
#include <thread>

namespace ai_service_server_base::server {
namespace {

namespace fs = std::filesystem;
using ai_service_common::record::Json;
using ai_service::testing::read_file;
using ai_service::testing::write_file;

// The type "ai-server" appears in the socket path and in the file names of the configuration and
// the record; name and version give "ai-service-1.2.4", and the name is also the default log name.
class TestServer : public AiServiceApp {
 public:
  TestServer() : AiServiceApp("ai-server", "ai-service", "1.2.4") { init_routes(); }

 protected:
  void init_custom_routes() override {
    // The pattern would match "/version" as well, so a GET "/version" that still gets the version
    // text shows that the base class registered its route first.
    app().add_route(HttpMethod::kGet, "/{anything:path}", [] { return json_reply(200, std::string("custom")); });
  }
};

class AiServiceAppTest : public ::testing::Test {
 protected:
  void SetUp() override {
    EXPECT_TRUE(ai_service::testing::use_private_runtime_dir());
    root_ = ai_service::testing::fresh_service_root();
    // Without a configuration file the constructor takes the defaults; a test that needs other
    // settings writes its own file.
    fs::remove_all(root_ / "config");
    socket_path_ = ai_service_common::server_registry::get_server_socket_path("ai-server");
    fs::remove_all(socket_path_);
  }

  void TearDown() override {
    // Covers the two log names the tests use: the server name, and the one a listen configuration
    // sets.
    for (const auto& name : {"ai-service", "custom-log"}) remove_log_config(ai_service_common::utils::get_log_path(name));
  }

  fs::path runtime_record_path() const { return root_ / "runtime" / "ai-server-runtime.json"; }
  Json runtime_record() const { return Json::parse(read_file(runtime_record_path())); }
  // Takes effect only for a server constructed afterwards, since the constructor reads the file
  // once.
  void write_listen_config(const std::string& json) const { write_file(root_ / "config" / "ai-server-config.json", json); }

  // How long a test waits for a server to start, answer, refuse or stop.
  static constexpr std::chrono::seconds kBound{10};

  // Runs the server on a thread until the test ends.
  class Running {
   public:
    // The lambda refers to the caller's server, not to the parameter, so it stays good after this
    // constructor returns; the server must outlive this object. std::launch::async keeps run()
    // from being deferred to the first get().
    explicit Running(AiServiceApp& app) : app_(app), outcome_(std::async(std::launch::async, [&] { return app.run(); })) {}
    // Stops the server even when a failed ASSERT leaves the test early. The future of std::async
    // blocks in its own destructor until run() returns, so a server that ignores stop() is
    // reported here, before that wait begins.
    ~Running() {
      app_.stop();
      // valid() is false once returned_within() has taken the result, and waiting on such a future
      // is undefined.
      if (outcome_.valid() && outcome_.wait_for(kBound) != std::future_status::ready) {
        ADD_FAILURE() << "the server did not stop within " << kBound.count() << " s of stop()";
      }
    }
    // What run() returned after a stop; nullopt when it did not return within the bound.
    std::optional<RunOutcome> stop() {
      // Works even when the thread has not reached run() yet: the request is kept, and run() then
      // returns as soon as it has bound.
      app_.stop();
      return returned_within(kBound);
    }
    // What run() returned, when it returns within `bound` without a stop.
    std::optional<RunOutcome> returned_within(std::chrono::seconds bound) {
      if (outcome_.wait_for(bound) != std::future_status::ready) return std::nullopt;
      // get() rethrows what run() threw and empties the future, so a result can be taken once;
      // after a nullopt the caller may ask again.
      return outcome_.get();
    }

   private:
    AiServiceApp& app_;
    std::future<RunOutcome> outcome_;
  };

  // run() on a thread of its own, for a start that is to end by itself: what it returned
  // (or raised), or nullopt when it still ran after kBound - it served, and was stopped.
  static std::optional<RunOutcome> run_bounded(AiServiceApp& app) {
    // The return value is made before `running` is destroyed, so a server that did start gives
    // nullopt and is then stopped by the destructor.
    Running running(app);
    return running.returned_within(kBound);
  }

  // GET `path` until the server answers (it serves on a thread of its own), for up to kBound.
  static httplib::Result get_when_up(httplib::Client& client, const std::string& path) {
    const auto deadline = std::chrono::steady_clock::now() + kBound;
    for (;;) {
      auto res = client.Get(path);
      // The deadline is looked at between attempts; past it the last failed result is returned,
      // which callers test as false.
      if (res || std::chrono::steady_clock::now() > deadline) return res;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }

  static httplib::Client unix_client(const fs::path& path) {
    httplib::Client client(path.string());
    // httplib takes the host text as a socket path once the address family is AF_UNIX.
    client.set_address_family(AF_UNIX);
    return client;
  }

  fs::path root_;
  fs::path socket_path_;
};

TEST_F(AiServiceAppTest, ByDefaultListensOnItsUnixSocketAndPublishesItsRuntimeRecord) {
  TestServer server;
  EXPECT_EQ(server.version(), "ai-service-1.2.4");
  EXPECT_EQ(server.log_name(), "ai-service");
  Running running(server);
  auto client = unix_client(socket_path_);
  auto res = get_when_up(client, "/version");
  ASSERT_TRUE(res) << "the server did not answer within " << kBound.count() << " s";
  EXPECT_EQ(res->status, 200);
  EXPECT_EQ(res->body, R"({"status":"success","message":"","error_code":0,"version":"ai-service-1.2.4"})");
  // The subclass's routes come after GET "/version".
  EXPECT_EQ(client.Get("/other")->body, R"("custom")");

  // The record is written after the bind and before serving, so an answered request means it is
  // there to read.
  const auto record = runtime_record();
  EXPECT_EQ(record["socket_type"], "domain");
  EXPECT_EQ(record["domain_config"]["socket_path"], socket_path_.string());
  EXPECT_EQ(record["ip_config"], nullptr);
  // The server runs on a thread of the test, so its process id is the test's own.
  EXPECT_EQ(record["pid"], ::getpid());
  EXPECT_EQ(record["version"], "ai-service-1.2.4");

  EXPECT_EQ(running.stop(), RunOutcome::STOPPED);
  // A stop after serving removes the socket, while the record stays for the next start to read.
  // symlink_status does not follow links, so even a dangling link at the path would count as
  // present.
  EXPECT_FALSE(fs::exists(fs::symlink_status(socket_path_)));
  EXPECT_TRUE(fs::exists(runtime_record_path()));
  // The root handler writes the server's log file in its own format, next to the lines of
  // the named logger.
  const auto log = read_file(ai_service_common::utils::get_log_path("ai-service"));
  EXPECT_NE(log.find(" - http_server - INFO - Serving on unix socket " + socket_path_.string()), std::string::npos)
      << log;
  EXPECT_NE(log.find("Server configuration: "), std::string::npos) << log;
}

TEST_F(AiServiceAppTest, OverTcpKeepsTheUnixAddressOfAnEarlierRecord) {
  const int port = ai_service::testing::free_loopback_port();
  write_listen_config(R"({"socket_type": "ip", "host": "127.0.0.1", "port": )" + std::to_string(port) + "}");
  // The new start replaces the type, pid and version of this record and fills in ip_config;
  // domain_config is not the address of a TCP start, so it is carried over.
  write_file(runtime_record_path(),
        R"({"socket_type": "domain", "domain_config": {"socket_path": "/run/old/ai"}, "pid": 1, "version": "x"})");
  TestServer server;
  Running running(server);
  httplib::Client client("127.0.0.1", port);
  auto res = get_when_up(client, "/version");
  ASSERT_TRUE(res) << "the server did not answer within " << kBound.count() << " s";
  EXPECT_EQ(res->status, 200);
  const auto record = runtime_record();
  EXPECT_EQ(record["socket_type"], "ip");
  EXPECT_EQ(record["ip_config"], (Json{{"host", "127.0.0.1"}, {"port", port}}));
  EXPECT_EQ(record["domain_config"], (Json{{"socket_path", "/run/old/ai"}}));
  EXPECT_EQ(record["pid"], ::getpid());
}

TEST_F(AiServiceAppTest, ASocketLeftByAnEarlierRunIsReplaced) {
  fs::create_directories(socket_path_.parent_path());
  {
    // A server that ends without serving leaves its socket file behind.
    HttpApplication other;
    // Bound, then destroyed at the end of the block: the file stays but nothing listens behind it,
    // so a probe is refused and the new start may remove it.
    HttpServer left(other);
    left.bind(UnixSocketAddress{socket_path_});
  }
  ASSERT_TRUE(fs::is_socket(socket_path_));
  TestServer server;
  Running running(server);
  auto client = unix_client(socket_path_);
  auto res = get_when_up(client, "/version");
  ASSERT_TRUE(res) << "the server did not answer within " << kBound.count() << " s";
  EXPECT_EQ(res->status, 200);
}

TEST_F(AiServiceAppTest, SomethingThatIsNotASocketAtTheSocketPathIsLeftAloneAndReported) {
  write_file(socket_path_, "not mine");
  TestServer server;
  ::testing::internal::CaptureStdout();
  EXPECT_EQ(run_bounded(server), RunOutcome::FAILED_TO_LISTEN);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(),
            "Failed to bind port: " + socket_path_.string() + " exists and is not a socket: Address already in use\n");
  EXPECT_EQ(read_file(socket_path_), "not mine");
  // The record is written only after a successful bind, and this start fails before that, so none
  // may appear.
  EXPECT_FALSE(fs::exists(runtime_record_path()));
}

TEST_F(AiServiceAppTest, APortInUseIsReportedAndLeavesTheRecordOfTheServerThere) {
  HttpApplication other;
  HttpServer holder(other);
  holder.bind(TcpAddress{"127.0.0.1", 0});
  write_listen_config(R"({"socket_type": "ip", "port": )" + std::to_string(holder.port()) + "}");
  const std::string earlier = R"({"socket_type": "ip", "ip_config": {"host": "127.0.0.1", "port": )" +
                              std::to_string(holder.port()) + R"(}, "pid": 4242, "version": "x"})";
  write_file(runtime_record_path(), earlier);
  TestServer server;
  ::testing::internal::CaptureStdout();
  EXPECT_EQ(run_bounded(server), RunOutcome::FAILED_TO_LISTEN);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(),
            "Failed to bind port: cannot listen on 127.0.0.1:" + std::to_string(holder.port()) +
                ": Address already in use\n");
  // Compared as raw text: with pid 4242 and version "x" still there, the record goes on describing
  // the server that has the port.
  EXPECT_EQ(read_file(runtime_record_path()), earlier);
}

TEST_F(AiServiceAppTest, ALiveServerAtTheSocketPathKeepsItsSocketAndTheStartIsRefused) {
  fs::create_directories(socket_path_.parent_path());
  HttpApplication other;
  other.add_route(HttpMethod::kGet, "/version", [] { return json_reply(200, std::string("first")); });
  HttpServer first(other);
  first.bind(UnixSocketAddress{socket_path_});
  auto serving = std::async(std::launch::async, [&] { return first.serve(); });
  // Declared after `serving` and so destroyed before it: the first server is told to stop before
  // the future's destructor waits for serve() to return. In the other order, leaving the test
  // would hang.
  struct StopFirst {
    HttpServer& server;
    std::future<bool>& serving;
    ~StopFirst() {
      server.stop();
      if (serving.wait_for(kBound) != std::future_status::ready) {
        ADD_FAILURE() << "the first server did not stop within " << kBound.count() << " s";
      }
    }
  } stop_first{first, serving};

  TestServer server;
  ::testing::internal::CaptureStdout();
  const auto outcome = run_bounded(server);
  // The capture ends before the assertions: a failing ASSERT returns from the test and would leave
  // standard output redirected.
  const std::string printed = ::testing::internal::GetCapturedStdout();
  ASSERT_TRUE(outcome) << "the second start was not refused within " << kBound.count()
                       << " s: it took the live server's socket path and served there";
  EXPECT_EQ(*outcome, RunOutcome::FAILED_TO_LISTEN);
  EXPECT_EQ(printed,
            "Failed to bind port: " + socket_path_.string() + " is in use by a running server: Address already in use\n");
  EXPECT_FALSE(fs::exists(runtime_record_path()));
  auto client = unix_client(socket_path_);
  client.set_connection_timeout(kBound);
  client.set_read_timeout(kBound);
  const auto res = client.Get("/version");
  ASSERT_TRUE(res) << "the first server lost its socket";
  EXPECT_EQ(res->body, R"("first")");
}

// Two servers with different root folders may share one socket path, which the folder lock
// does not cover. The one that holds the socket path's lock is the only one to probe, remove
// and bind there: a second finds the lock held and leaves the path alone, even with an old
// socket there that refuses connections (which the holder is about to replace).
TEST_F(AiServiceAppTest, ASocketPathLockedByAnotherServerIsLeftAloneAndTheStartIsRefused) {
  fs::create_directories(socket_path_.parent_path());
  {
    // Leaves a socket that refuses connections, just what a start that did not look at the lock
    // first would remove and replace.
    HttpApplication ended;
    HttpServer left(ended);
    left.bind(UnixSocketAddress{socket_path_});
  }
  struct stat socket_before {};
  ASSERT_EQ(::lstat(socket_path_.c_str(), &socket_before), 0);
  const std::string lock_path = socket_path_.string() + ".lock";
  const int holder = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(holder, 0);
  // A flock() lock belongs to the open file description, not to the process, so this one shuts out
  // the server's own descriptor although both are in one process.
  ASSERT_EQ(::flock(holder, LOCK_EX | LOCK_NB), 0);

  TestServer server;
  ::testing::internal::CaptureStdout();
  const auto outcome = run_bounded(server);
  const std::string printed = ::testing::internal::GetCapturedStdout();
  ::close(holder);
  ASSERT_TRUE(outcome) << "the start was not refused within " << kBound.count()
                       << " s: it took the socket path whose lock another server holds and served there";
  EXPECT_EQ(*outcome, RunOutcome::FAILED_TO_LISTEN);
  EXPECT_EQ(printed, "Failed to bind port: " + socket_path_.string() + " is held by another server: " + lock_path +
                         " is locked: Address already in use\n");
  struct stat socket_after {};
  ASSERT_EQ(::lstat(socket_path_.c_str(), &socket_after), 0) << "the socket was removed";
  // Existence alone would not show a socket that was removed and bound again at the same path, so
  // the inode numbers are compared too.
  EXPECT_EQ(socket_after.st_ino, socket_before.st_ino) << "the socket was replaced";
  EXPECT_FALSE(fs::exists(runtime_record_path()));

  // With the lock free a server takes it, and holds it while it serves.
  TestServer third;
  Running running(third);
  auto client = unix_client(socket_path_);
  ASSERT_TRUE(get_when_up(client, "/version")) << "the server did not answer within " << kBound.count() << " s";
  // A separate open of the lock file, so it competes with the server's descriptor; LOCK_NB makes
  // the attempt fail at once instead of waiting for the server to go away.
  const int probe = ::open(lock_path.c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(probe, 0);
  EXPECT_NE(::flock(probe, LOCK_EX | LOCK_NB), 0) << "the serving server does not hold the socket path's lock";
  ::close(probe);
}

TEST_F(AiServiceAppTest, APortBeyondTheTcpRangeIsABindFailureNotAnotherPort) {
  // 2^32 + 7200 would be 7200 once cut to 32 bits.
  for (const std::string port : {"65536", "4294974496"}) {
    write_listen_config(R"({"socket_type": "ip", "port": )" + port + "}");
    // Built anew for each port, because the configuration is read in the constructor.
    TestServer server;
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(run_bounded(server), RunOutcome::FAILED_TO_LISTEN);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(),
              "Failed to bind port: cannot listen on 127.0.0.1:" + port + ": the port must be 0 to 65535: Invalid argument\n");
  }
}

TEST_F(AiServiceAppTest, ARuntimeRecordThatCannotBeWrittenIsAnOperatingSystemError) {
  // Nothing can be created beneath a plain file, whatever the rights of the user running the test.
  write_file(root_ / "runtime", "a file where the runtime folder should be");
  TestServer server;
  ::testing::internal::CaptureStdout();
  EXPECT_EQ(run_bounded(server), RunOutcome::FAILED_TO_LISTEN);
  // rfind() from position 0 can match only at the very start, so this checks a prefix and leaves
  // the system's error text open.
  EXPECT_EQ(::testing::internal::GetCapturedStdout().rfind("Failed to bind port: ", 0), 0u);
  EXPECT_FALSE(fs::exists(socket_path_));
}

TEST_F(AiServiceAppTest, AnEarlierRecordThatCannotBeReadIsABindFailure) {
  fs::create_directories(runtime_record_path());  // a folder where the record should be
  TestServer server;
  ::testing::internal::CaptureStdout();
  EXPECT_EQ(run_bounded(server), RunOutcome::FAILED_TO_LISTEN);
  EXPECT_EQ(::testing::internal::GetCapturedStdout().rfind(
                "Failed to bind port: Could not load " + runtime_record_path().string() + ": ", 0),
            0u);
  // The earlier record is read before the bind, so a start that fails on it leaves no socket.
  EXPECT_FALSE(fs::exists(socket_path_));
  EXPECT_TRUE(fs::is_directory(runtime_record_path()));
}

TEST_F(AiServiceAppTest, AnEarlierRecordThatDoesNotValidateStopsTheStart) {
  write_file(runtime_record_path(), R"({"socket_type": "tcp"})");
  TestServer server;
  // The exception crosses threads: the future stores it, get() in returned_within() throws it
  // again, and unwinding destroys the Running object, whose future is empty by then.
  EXPECT_THROW(run_bounded(server), ai_service_common::utils::StateFileLoadError);
  EXPECT_FALSE(fs::exists(socket_path_));
}

TEST_F(AiServiceAppTest, ALogNameInTheListenConfigurationNamesBothLogs) {
  write_listen_config(R"({"log_name": "custom-log"})");
  TestServer server;
  EXPECT_EQ(server.log_name(), "custom-log");
  // Addresses are compared: the server must hold the very logger registered under the configured
  // name, not one named after the server.
  EXPECT_EQ(&server.logger(), &ai_service_common::utils::named_logger("custom-log"));
  EXPECT_EQ(server.get_log_config().file, ai_service_common::utils::get_log_path("custom-log"));
}

}  // namespace
}  // namespace ai_service_server_base::server
