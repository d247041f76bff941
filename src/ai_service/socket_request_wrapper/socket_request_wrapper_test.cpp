/*
 * Runs the client against fake inference servers and checks the reply or error, the requests that
 * arrived, the waits asked of a test clock and the lines logged. A server publishes its runtime
 * record under a fresh root and the client finds it by server name, so the server is started first
 * unless a missing record is the point. The first fixture runs each test over TCP and over a Unix
 * socket; the second uses TCP or records written by hand, for addresses, time-outs and threads.
 */
#include "ai_service/socket_request_wrapper/socket_request_wrapper.h"

#include "ai_service_common/exceptions/service_exception.h"
#include "ai_service_common/record/json.h"
#include "tests/fakes/fake_inference_server.h"
#include "tests/support/fake_clock.h"
#include "tests/support/log_capture.h"
#include "tests/support/service_folders.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <fstream>
#include <functional>
#include <thread>

namespace ai_service::socket_request_wrapper {
namespace {

using ai_service::testing::FakeClock;
using ai_service::testing::FakeInferenceServer;
using ai_service::testing::FakeReply;
using ai_service::testing::FakeServerOptions;
using ai_service::testing::LogCapture;
using ai_service::testing::TempDir;
using ai_service_common::exceptions::ServiceError;
using ai_service_common::models::response::ErrorCode;
using ai_service_common::record::MalformedJsonError;
using ai_service_common::utils::LogLevel;

// A clock that runs a step at each sleep, to change the world between two attempts.
class SteppingClock final : public ai_service_common::utils::Clock {
 public:
  explicit SteppingClock(std::function<void(int)> step) : step_(std::move(step)) {}
  double monotonic() override { return 0; }
  // Returns without waiting once the step is done. The step gets the number of the sleep, from 1:
  // sleep 1 lies between attempts 1 and 2, after the client has re-read the record, so attempt 2
  // still uses the contents read before the change.
  void sleep(double) override { step_(++sleeps_); }

 private:
  std::function<void(int)> step_;
  int sleeps_ = 0;
};

std::vector<std::string> repeated(const std::string& text, std::size_t times) {
  return std::vector<std::string>(times, text);
}

// The parameter is true for a Unix socket and false for TCP.
class SocketRequestsWrapperTest : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override { root_ = ai_service::testing::fresh_service_root(); }

  // `socket` names the socket file, so that a second server of the same name can have a path of
  // its own; over TCP it has no effect.
  FakeServerOptions server_options(const std::string& name = "ocr-server", const std::string& socket = "s1") {
    FakeServerOptions options;
    options.name = name;
    options.root = root_;
    if (GetParam()) options.socket_path = sockets_ / socket;
    return options;
  }

  std::unique_ptr<FakeInferenceServer> start_server(const std::string& name = "ocr-server") {
    return std::make_unique<FakeInferenceServer>(server_options(name));
  }

  std::unique_ptr<SocketRequestsWrapper> make_client(const std::string& name = "ocr-server",
                                                     ai_service_common::utils::Clock* clock = nullptr) {
    // The record is read as the holder is built: a server that publishes later is not seen before
    // a reload.
    return std::make_unique<SocketRequestsWrapper>(std::make_shared<ServerRuntimeConfig>(name),
                                                   ClientEnvironment{clock ? clock : &clock_, &log_.logger()});
  }

  // The client writes one DEBUG line in each after-failure step, once the record has been re-read,
  // so these count the failed attempts that got that far.
  std::vector<std::string> retry_lines() const { return log_.messages(LogLevel::DEBUG); }

  std::filesystem::path root_;
  TempDir sockets_;
  // Clients keep plain pointers to the clock and the logger, so both belong to the fixture, which
  // outlives a test's local clients.
  FakeClock clock_;
  LogCapture log_;
};

TEST_P(SocketRequestsWrapperTest, ASuccessfulCallMakesOneAttempt) {
  auto server = start_server();
  auto client = make_client();
  const Json reply = client->post("/task", Json{{"files", {"/a.png"}}});
  EXPECT_EQ(reply["data"]["results"]["/a.png"], "ocr-server result for /a.png");
  const auto sent = server->requests();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].method, "POST");
  EXPECT_EQ(sent[0].body, R"({"files":["/a.png"]})");
  EXPECT_TRUE(clock_.sleeps().empty());
  EXPECT_TRUE(retry_lines().empty());
}

TEST_P(SocketRequestsWrapperTest, AnErrorEnvelopeBecomesAServiceErrorAfterTheLastAttempt) {
  auto server = start_server();
  server->set_default("POST", "/task", FakeReply::error_envelope(400, "bad input", 1010));
  auto client = make_client();
  try {
    client->post("/task", Json{{"files", Json::array()}});
    FAIL() << "no error";
  } catch (const ServiceError& e) {
    EXPECT_EQ(e.message(), "bad input");
    EXPECT_EQ(e.error_code(), ErrorCode::INVALID_INPUT);
    EXPECT_EQ(e.status_code(), 400);
  }
  // The default of ten attempts gives nine waits, as the last failure is followed by none, but ten
  // lines, as the after-failure step still runs for it.
  EXPECT_EQ(server->requests().size(), 10u);
  EXPECT_EQ(clock_.sleeps(), std::vector<double>(9, 1.0));
  EXPECT_EQ(retry_lines(), repeated("Retrying socket request: POST /task", 10));
}

TEST_P(SocketRequestsWrapperTest, OtherFailuresKeepTheirKind) {
  struct Case {
    std::string name;
    FakeReply reply;
    // Must be called inside a catch block: a bare `throw` with no exception being handled ends the
    // program. An error of another type passes through and fails the test.
    std::function<void()> expect_thrown;  // rethrows and checks the caught error
  };
  auto status_error = [](int status) {
    // `status` is copied, as the inner function runs after this call has returned.
    return [status] {
      try {
        throw;
      } catch (const HttpStatusError& e) {
        EXPECT_EQ(e.status_code(), status);
      }
    };
  };
  // An envelope whose code is unknown does not convert, so the client treats that 500 as a plain
  // status error.
  const std::vector<Case> cases = {
      {"status without envelope", FakeReply::text("<h1>Not Found</h1>", 404), status_error(404)},
      {"envelope with an unknown code",
       FakeReply::json({{"status", "error"}, {"message", "x"}, {"error_code", 9999}}, 500), status_error(500)},
      {"success without JSON", FakeReply::text("plain words", 200),
       [] {
         try {
           throw;
         } catch (const MalformedJsonError&) {
         }
       }},
      {"connection closed", FakeReply::closed_connection(),
       [] {
         try {
           throw;
         } catch (const HttpConnectionError&) {
         }
       }},
  };
  SocketRequestConfig two_attempts;
  two_attempts.retry_attempts = 2;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto server = start_server();
    server->set_default("POST", "/task", c.reply);
    auto client = make_client();
    try {
      client->post("/task", Json{{"files", Json::array()}}, two_attempts);
      ADD_FAILURE() << "no error";
    } catch (...) {
      c.expect_thrown();
    }
    EXPECT_EQ(server->requests().size(), 2u);
  }
}

TEST_P(SocketRequestsWrapperTest, ASuccessStatusWithAnErrorEnvelopeIsAReply) {
  auto server = start_server();
  // The client goes by the HTTP status alone here: below 400 the body is returned as it is, with
  // no retry.
  server->set_default("GET", "/version", FakeReply::json({{"status", "error"}, {"message", "m"}, {"error_code", 1006}}));
  EXPECT_EQ(make_client()->get("/version")["status"], "error");
  EXPECT_EQ(server->requests().size(), 1u);
}

TEST_P(SocketRequestsWrapperTest, TheHookRunsAfterEachFailedAttemptAndItsErrorsAreLogged) {
  auto server = start_server();
  // The two scripted replies are used up by attempts 1 and 2; attempt 3 gets the fake's default
  // success, which gives two hook calls, two waits and three requests.
  server->script("POST", "/task", {FakeReply::error_envelope(500, "busy", 1006), FakeReply::closed_connection()});
  int hook_calls = 0;
  SocketRequestConfig config;
  config.on_failure = [&] {
    ++hook_calls;
    throw std::runtime_error("boom");
  };
  const Json reply = make_client()->post("/task", Json{{"files", Json::array()}}, config);
  EXPECT_EQ(reply["status"], "success");
  EXPECT_EQ(hook_calls, 2);
  EXPECT_EQ(server->requests().size(), 3u);
  EXPECT_EQ(clock_.sleeps(), std::vector<double>(2, 1.0));
  EXPECT_EQ(retry_lines(), repeated("Retrying socket request: POST /task", 2));
  const auto errors = log_.messages(LogLevel::ERROR);
  EXPECT_EQ(errors, repeated("Error executing on_failure callback: boom", 2));
  // Nothing is logged after the second hook error, so it is the last record. `value_or` turns a
  // missing trace into a failed check.
  EXPECT_NE(log_.records().back().trace.value_or("").find("boom"), std::string::npos);
}

TEST_P(SocketRequestsWrapperTest, OneAttemptStillRunsTheAfterFailureStep) {
  auto server = start_server();
  server->set_default("POST", "/task", FakeReply::error_envelope(500, "busy", 1006));
  // The client raises 0 to 1, so both values make one attempt: the hook runs once each time and no
  // wait follows.
  for (int attempts : {0, 1}) {
    int hook_calls = 0;
    SocketRequestConfig config;
    config.retry_attempts = attempts;
    config.on_failure = [&] { ++hook_calls; };
    EXPECT_THROW(make_client()->post("/task", Json{{"files", Json::array()}}, config), ServiceError);
    EXPECT_EQ(hook_calls, 1);
  }
  EXPECT_EQ(server->requests().size(), 2u);
  EXPECT_TRUE(clock_.sleeps().empty());
  EXPECT_EQ(retry_lines().size(), 2u);
}

// A server restarted by the hook publishes its new address; the attempt right after the
// hook must go there, not to the address read before the restart.
TEST_P(SocketRequestsWrapperTest, TheAttemptAfterTheHookGoesToTheRestartedServer) {
  auto old_server = start_server();
  old_server->set_default("POST", "/task", FakeReply::error_envelope(500, "stuck", 1006));
  auto client = make_client();
  client->get("/version");  // the client now holds the old address
  std::unique_ptr<FakeInferenceServer> new_server;
  SocketRequestConfig config;
  // Attempt 1 meets the old server. The first re-read comes before the hook and still finds the
  // old address; the second, made because a hook is set, finds the new one for attempt 2.
  config.retry_attempts = 2;
  config.on_failure = [&] {
    old_server->stop();
    // `s2` keeps the new server off the old one's socket path, since the old object still exists.
    new_server = std::make_unique<FakeInferenceServer>(server_options("ocr-server", "s2"));
  };
  const Json reply = client->post("/task", Json{{"files", {"/b.png"}}}, config);
  EXPECT_EQ(reply["data"]["results"]["/b.png"], "ocr-server result for /b.png");
  EXPECT_EQ(old_server->requests_to("/task").size(), 1u);
  ASSERT_NE(new_server, nullptr);
  EXPECT_EQ(new_server->requests_to("/task").size(), 1u);
}

TEST_P(SocketRequestsWrapperTest, ARecordThatAppearsWhileRetryingIsReadByTheNextAfterFailureStep) {
  auto options = server_options();
  options.publish = false;
  FakeInferenceServer server(options);
  SteppingClock clock([&](int sleep) {
    if (sleep == 1) server.publish_runtime_record();
  });
  auto client = make_client("ocr-server", &clock);
  EXPECT_EQ(client->get("/version")["version"], options.version);
  // Attempt 1: no file. Attempt 2: the file exists but was not read yet. Attempt 3: read.
  EXPECT_EQ(retry_lines().size(), 2u);
  EXPECT_EQ(server.requests().size(), 1u);
  EXPECT_EQ(client->is_ip_socket(), !GetParam());
}

TEST_P(SocketRequestsWrapperTest, ARecordThatTurnsUnreadableEndsTheCallAtTheNextReread) {
  auto server = start_server();
  server->set_default("POST", "/task", FakeReply::error_envelope(500, "busy", 1006));
  // The temporary stream closes at the end of the statement, so the broken text is in the file
  // before the next attempt.
  SteppingClock clock([&](int) { std::ofstream(server->runtime_record_path()) << "{not json"; });
  int hook_calls = 0;
  SocketRequestConfig config;
  config.on_failure = [&] { ++hook_calls; };
  auto client = make_client("ocr-server", &clock);
  // Attempt 2 still goes out on the address in memory and fails; the re-read after it throws
  // before the log line and the hook are reached. Hence two requests but one hook call and one
  // line, and the parse error replaces the server's.
  EXPECT_THROW(client->post("/task", Json{{"files", Json::array()}}, config), MalformedJsonError);
  EXPECT_EQ(server->requests().size(), 2u);
  EXPECT_EQ(hook_calls, 1);
  EXPECT_EQ(retry_lines().size(), 1u);
}

TEST_P(SocketRequestsWrapperTest, FormFieldsAreSentFormEncoded) {
  auto server = start_server();
  RequestOptions options;
  options.form = {{"lang", "en us"}, {"path", "/a&b"}};
  make_client()->post("/language-config", options);
  // A blank becomes `+`; `&` must be escaped, as it would otherwise start a new field.
  EXPECT_EQ(server->requests()[0].body, "lang=en+us&path=%2Fa%26b");
}

INSTANTIATE_TEST_SUITE_P(TcpAndUnixSocket, SocketRequestsWrapperTest, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "UnixSocket" : "Tcp"; });

class SocketRequestsWrapperRecordTest : public ::testing::Test {
 protected:
  void SetUp() override { root_ = ai_service::testing::fresh_service_root(); }

  std::unique_ptr<SocketRequestsWrapper> make_client(const std::string& name = "video-server") {
    return std::make_unique<SocketRequestsWrapper>(std::make_shared<ServerRuntimeConfig>(name),
                                                   ClientEnvironment{&clock_, &log_.logger()});
  }

  // The record is written before the client is made, because the holder reads it on construction;
  // a client made earlier keeps what it read until it reloads.
  std::unique_ptr<SocketRequestsWrapper> client_on(const Json& record) {
    ai_service::testing::write_runtime_record(root_, "video-server", record);
    return make_client();
  }

  // A fake on loopback TCP.
  FakeServerOptions server_options(const std::string& name = "video-server") {
    FakeServerOptions options;
    options.name = name;
    options.root = root_;
    return options;
  }

  std::filesystem::path root_;
  FakeClock clock_;
  LogCapture log_;
};

TEST_F(SocketRequestsWrapperRecordTest, NoRuntimeRecordFailsEveryAttemptWithItsPath) {
  try {
    make_client()->post("/task", Json::object());
    FAIL() << "no error";
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(std::string(e.what()), "Server is not running or config path is not correct:" +
                                         (root_ / "runtime" / "video-server-runtime.json").string());
  }
  EXPECT_EQ(clock_.sleeps().size(), 9u);
  EXPECT_EQ(log_.messages(LogLevel::DEBUG).size(), 10u);
}

TEST_F(SocketRequestsWrapperRecordTest, UrlFormsFollowTheRecord) {
  EXPECT_EQ(client_on({{"socket_type", "ip"}, {"ip_config", {{"host", "127.0.0.1"}, {"port", 7301}}}})
                ->validate_and_get_url("/version"),
            "http://127.0.0.1:7301/version");
  // Only "/" is escaped: backslashes, colons and blanks stay as they are.
  EXPECT_EQ(client_on({{"domain_config", {{"socket_path", "/tmp/a\\b:c d/vid"}}}})->validate_and_get_url("/task"),
            "http+unix://%2Ftmp%2Fa\\b:c d%2Fvid/task");

  // The type alone is enough for `is_ip_socket`; the missing host shows when an address is needed.
  auto no_host = client_on({{"socket_type", "ip"}});
  EXPECT_TRUE(no_host->is_ip_socket());
  try {
    no_host->validate_and_get_url("/version");
    ADD_FAILURE() << "no error";
  } catch (const std::invalid_argument& e) {
    EXPECT_STREQ(e.what(), "Host is not set");
  }
  // An empty record counts as a Unix socket one, so the error speaks of the socket path.
  auto no_path = client_on(Json::object());
  EXPECT_FALSE(no_path->is_ip_socket());
  SocketRequestConfig once;
  once.retry_attempts = 1;
  try {
    no_path->get("/version", {}, once);
    ADD_FAILURE() << "no error";
  } catch (const std::invalid_argument& e) {
    EXPECT_STREQ(e.what(), "Socket path is not set");
  }
}

TEST_F(SocketRequestsWrapperRecordTest, APortOutsideTheTcpRangeFailsEachAttemptAndReachesNoServer) {
  FakeInferenceServer server(server_options());
  // Taken from the live server: if it were 7301, adding 2^32 would give 4294974597, whose low 32
  // bits are 7301 again, so a cut value would reach this fake.
  const std::int64_t port = server.port();
  // Cut to int, the first two would name the live server's port.
  const std::int64_t wrap = std::int64_t{1} << 32;
  // Besides the two that wrap, 65536 is the first value above the range and 0 the first below it.
  for (const std::int64_t bad : {port + wrap, port - wrap, std::int64_t{65536}, std::int64_t{0}, std::int64_t{-1}}) {
    SCOPED_TRACE(bad);
    auto client = client_on({{"socket_type", "ip"}, {"ip_config", {{"host", "127.0.0.1"}, {"port", bad}}}});
    SocketRequestConfig twice;
    twice.retry_attempts = 2;
    try {
      client->post("/task", Json{{"files", {"/secret.png"}}}, twice);
      ADD_FAILURE() << "no error";
    } catch (const HttpConnectionError& e) {
      EXPECT_NE(std::string(e.what()).find("outside 1..65535"), std::string::npos) << e.what();
    }
  }
  EXPECT_TRUE(server.requests().empty());
}

TEST_F(SocketRequestsWrapperRecordTest, AnAttemptEndsAtItsTimeOut) {
  FakeInferenceServer server(server_options());
  server.set_default("GET", "/version", FakeReply::success().delayed(30));
  SocketRequestConfig config;
  // One attempt of 1 s against a reply held back much longer; the limit of 5 s below leaves room
  // for a slow machine.
  config.timeout = 1;
  config.retry_attempts = 1;
  const auto started = std::chrono::steady_clock::now();
  EXPECT_THROW(make_client()->get("/version", {}, config), HttpConnectionError);
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
}

using SocketRequestsWrapperConcurrency = SocketRequestsWrapperRecordTest;

TEST_F(SocketRequestsWrapperConcurrency, CallsShareTheClientWhileAnotherThreadReloadsIt) {
  FakeInferenceServer server(server_options("embedding-server"));
  auto client = make_client("embedding-server");
  std::atomic<int> failures = 0;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 20; ++i) {
        try {
          client->post("/token_length", Json{{"texts", {"a b"}}});
        } catch (...) {
          ++failures;
        }
      }
    });
  }
  // Each reload drops the current connections; a call under way holds its own share of them and
  // finishes there.
  threads.emplace_back([&] {
    for (int i = 0; i < 50; ++i) client->reload_config();
  });
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(failures.load(), 0);
  // 4 threads times 20 calls: exactly 80 shows that no attempt was repeated, which a successful
  // retry would hide from `failures`.
  EXPECT_EQ(server.requests().size(), 80u);
}

TEST_F(SocketRequestsWrapperConcurrency, ASlowCallDoesNotHoldUpAnotherOne) {
  FakeInferenceServer server(server_options("translation-server"));
  server.set_default("POST", "/task", FakeReply::success().delayed(30));
  auto client = make_client("translation-server");
  std::thread slow([&] {
    try {
      client->post("/task", Json::object());
    } catch (const std::exception&) {  // how the cut-short call ends does not matter here
    }
  });
  // The slow call must have reached the server first, or the second call would run with nothing in
  // its way.
  ASSERT_TRUE(server.wait_for_requests(1, 10));
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(client->post("/detect", Json::object())["status"], "success");
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
  // Stopped before the join, which would otherwise wait for the delayed reply.
  server.stop();  // answers the slow call at once
  slow.join();
}

}  // namespace
}  // namespace ai_service::socket_request_wrapper
