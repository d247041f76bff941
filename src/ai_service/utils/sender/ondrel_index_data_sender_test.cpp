/*
 * Runs the sender against a fake daemon that listens on a socket in a temporary directory, and
 * checks the bytes sent, the outcome for each kind of reply and the log lines. The fixture owns
 * the directory, the daemon and the captured log, and sender() builds senders wired to them.
 * Requests and log records gather over a test, so several calls can be made first and inspected
 * together afterwards.
 */
#include "ai_service/utils/sender/ondrel_index_data_sender.h"

#include "ai_service/socket_request_wrapper/http_errors.h"
#include "ai_service_common/exceptions/not_implemented_error.h"
#include "tests/fakes/fake_http_peer.h"
#include "tests/support/log_capture.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace ai_service::utils::sender {
namespace {

using ai_service_common::record::Json;
using ai_service_common::utils::LogLevel;
using testing::FakeHttpPeer;
using testing::FakeReply;

class OndrelSenderTest : public ::testing::Test {
 protected:
  // A sender cannot be copied; returning it unnamed builds it directly in the caller. It refers to
  // log_, so it must not outlive the fixture.
  OndrelIndexDataSender sender(double timeout = 10) {
    return OndrelIndexDataSender(timeout, socket_.string(), log_.logger());
  }

  // Declaration order matters: the socket path is made from the directory, and the daemon needs
  // the path when it is built.
  testing::TempDir dir_;
  std::filesystem::path socket_ = dir_ / "semantic_searchd.sock";
  FakeHttpPeer daemon_{{.socket_path = socket_}};
  testing::LogCapture log_;
};

TEST_F(OndrelSenderTest, PostsTheMessageAsAsciiJsonAndTakes200WithAnyBodyAsDelivered) {
  const Json message = {{"files", Json::array({Json{{"permanent_id", "p1"}, {"content", "caf\xC3\xA9 \xF0\x9F\x98\x80"}}})}};
  // An empty body, plain text and JSON that denies success: with status 200 none of them is looked
  // at. One reply is scripted for each of the three calls below.
  for (const auto& body : {std::string(), std::string("not json"), std::string(R"({"ok": false})")}) {
    daemon_.script("POST", "/v1/embeddings/save", {FakeReply::text(body, 200)});
  }
  EXPECT_EQ(sender(10).set_content(message, std::nullopt), nullptr);
  EXPECT_EQ(sender(1).set_content(message, "orla-1"), nullptr);
  EXPECT_EQ(sender(30).set_content(message, std::nullopt), nullptr);

  const auto requests = daemon_.requests();
  ASSERT_EQ(requests.size(), 3u);
  for (const auto& request : requests) {
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.target, "/v1/embeddings/save");
    EXPECT_EQ(request.content_type, "application/json");
    // The same bytes whatever the orla_id and the time-out.
    EXPECT_EQ(request.body, R"({"files": [{"permanent_id": "p1", "content": "caf\u00e9 \ud83d\ude00"}]})");
  }
  EXPECT_EQ(log_.messages(LogLevel::INFO),
            std::vector<std::string>(3, "Successfully sent data to Ondrel API /v1/embeddings/save"));
}

TEST_F(OndrelSenderTest, AnyOtherStatusFailsAfterLoggingTheReplyBody) {
  // 201 and 204 count as successes in HTTP but fail here, because the sender accepts 200 alone.
  for (const int status : {201, 204, 500}) {
    daemon_.script("POST", "/v1/embeddings/save", {FakeReply::json({{"error", "disk full"}}, status)});
    try {
      sender().set_content(Json{{"files", Json::array()}}, std::nullopt);
      FAIL() << status;
    } catch (const std::runtime_error& error) {
      EXPECT_EQ(error.what(), "Failed to send data to Ondrel API: " + std::to_string(status));
    }
  }
  const auto errors = log_.messages(LogLevel::ERROR);
  ASSERT_EQ(errors.size(), 3u);
  // No space after the colon: the body is parsed and dumped again, not copied. The entry at 1 is
  // not compared; it belongs to 204, a status that carries no body in HTTP.
  EXPECT_EQ(errors[0], R"(Error details: {"error":"disk full"})");
  EXPECT_EQ(errors[2], R"(Error details: {"error":"disk full"})");
  EXPECT_TRUE(log_.messages(LogLevel::INFO).empty());
}

TEST_F(OndrelSenderTest, ANonJsonErrorBodyIsLoggedAsTextAndTheStatusStillReported) {
  daemon_.script("POST", "/v1/embeddings/save", {FakeReply::text("Bad Gateway", 502)});
  // The inner handler checks the message and rethrows, so that the outer check sees the type and
  // also fails when nothing is thrown.
  EXPECT_THROW(
      {
        try {
          sender().set_content(Json{{"files", Json::array()}}, std::nullopt);
        } catch (const std::runtime_error& error) {
          EXPECT_STREQ(error.what(), "Failed to send data to Ondrel API: 502");
          throw;
        }
      },
      std::runtime_error);
  EXPECT_EQ(log_.messages(LogLevel::ERROR), std::vector<std::string>{"Error details: Bad Gateway"});
}

TEST_F(OndrelSenderTest, AMissingSocketFailsWithTheClientErrorAndLogsNothing) {
  // Uses the captured log as well, so the empty record list below does show that nothing was
  // logged.
  OndrelIndexDataSender nowhere(10, (dir_ / "missing.sock").string(), log_.logger());
  EXPECT_THROW(nowhere.set_content(Json{{"files", Json::array()}}, std::nullopt),
               socket_request_wrapper::HttpConnectionError);
  EXPECT_TRUE(log_.records().empty());
}

TEST_F(OndrelSenderTest, ThumbnailsAreNotImplemented) {
  try {
    sender().download_thumbnail("uid", "orla", (dir_ / "thumbnail.jpg").string());
    FAIL() << "no error";
  } catch (const ai_service_common::exceptions::NotImplementedError& error) {
    EXPECT_STREQ(error.what(), "");
  }
  // Neither a file nor a request: the refusal comes before any work.
  EXPECT_FALSE(std::filesystem::exists(dir_ / "thumbnail.jpg"));
  EXPECT_TRUE(daemon_.requests().empty());
}

}  // namespace
}  // namespace ai_service::utils::sender
