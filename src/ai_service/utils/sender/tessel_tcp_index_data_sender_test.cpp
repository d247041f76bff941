/*
 * Exercises TesselTcpIndexDataSender over loopback TCP against a scripted receiver, comparing
 * request frames byte for byte and replies by decoded value or error text. In the fixture, a test
 * scripts the receiver's reply, a sender connects to the receiver's port, and the recorded
 * requests and captured log are checked afterwards. A reply must be scripted before the send it
 * answers; the first test scripts none and relies on the receiver's default. Failures to connect,
 * or to have an address at all, are tested outside the fixture, where no receiver is listening.
 */
#include "ai_service/utils/sender/tessel_tcp_index_data_sender.h"

#include "ai_service_common/exceptions/not_implemented_error.h"
#include "tests/fakes/fake_tessel_receiver.h"
#include "tests/support/free_port.h"
#include "tests/support/log_capture.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <system_error>

namespace ai_service::utils::sender {
namespace {

using ai_service_common::record::Json;
using ai_service_common::utils::LogLevel;
using testing::FakeTesselReceiver;
using testing::TcpReply;

// Frames a body of `length` spaces and keeps the first 8 bytes, so the length encoding is the one
// under test: prefix(100) is 0x64 and seven zero bytes. The whole body is allocated on the way,
// about 64 MiB for the over-the-cap test.
std::string prefix(std::uint64_t length) { return tessel_frame(std::string(length, ' ')).substr(0, 8); }

class TesselTcpSenderTest : public ::testing::Test {
 protected:
  // The sender keeps a reference to the fixture's logger, so it must not outlive the test.
  TesselTcpIndexDataSender sender(double timeout = 5) {
    return TesselTcpIndexDataSender("127.0.0.1", receiver_.port(), timeout, log_.logger());
  }

  // The runtime error that set_content raises for the scripted reply.
  std::string error_for(const TcpReply& reply, double timeout = 5) {
    receiver_.script({reply});
    try {
      sender(timeout).set_content(Json{{"files", Json::array()}}, std::nullopt);
    } catch (const std::runtime_error& error) {
      // std::system_error derives from std::runtime_error, so a failed connection would also come
      // back as text here and show up in the caller's comparison.
      return error.what();
    }
    return "no error";
  }

  FakeTesselReceiver receiver_;
  testing::LogCapture log_;
};

TEST_F(TesselTcpSenderTest, SendsOneFrameWithTheByteLengthOfTheUtf8Body) {
  auto tessel = sender();
  const Json reply = tessel.set_content(Json{{"files", Json::array()}}, std::nullopt);
  EXPECT_EQ(reply, (Json{{"status", "ok"}}));

  const std::string body = R"({"type": "ai_content_parse_upsert", "data": {"files": []}})";
  // 58 is 0x3A, the first byte of the frame expected below.
  ASSERT_EQ(body.size(), 58u);
  ASSERT_EQ(receiver_.received().size(), 1u);
  // The explicit count of 8 keeps the zero bytes; built from the bare literal, the string would
  // end after 0x3A.
  EXPECT_EQ(receiver_.received()[0], std::string("\x3A\0\0\0\0\0\0\0", 8) + body);
  EXPECT_EQ(log_.messages(LogLevel::INFO),
            (std::vector<std::string>{"Sending message to 127.0.0.1:" + std::to_string(receiver_.port()) + ": " + body}));

  // Non-ASCII goes as UTF-8 bytes and the prefix counts bytes; orla_id is never sent.
  const Json message = {{"files", Json::array({Json{{"content", "\xC3\xA9t\xC3\xA9"}}})}};
  tessel.set_content(message, std::nullopt);
  tessel.set_content(message, "orla-1");
  // Raw literals do not process escapes, so the accented bytes sit in an ordinary literal between
  // two raw ones.
  const std::string with_accents = R"({"type": "ai_content_parse_upsert", "data": {"files": [{"content": ")"
                                   "\xC3\xA9t\xC3\xA9"
                                   R"("}]}})";
  ASSERT_EQ(receiver_.received().size(), 3u);
  EXPECT_EQ(receiver_.received()[1], prefix(with_accents.size()) + with_accents);
  const std::string plain = R"({"type": "ai_content_parse_upsert", "data": {"files": [{"content": "ete"}]}})";
  EXPECT_EQ(with_accents.size(), plain.size() + 2);  // each é counts two bytes
  EXPECT_EQ(receiver_.received()[2], receiver_.received()[1]);
}

TEST_F(TesselTcpSenderTest, DecodesEveryKindOfReplyAfterCuttingTrailingNulAndX) {
  struct Case {
    std::string body;
    Json expected;
  };
  // The first body ends in a mix of NUL and "x" bytes, which must all go whatever their order. The
  // others show that a reply may be any JSON value, not just an object.
  const Case cases[] = {
      {std::string(R"({"a": 1})") + std::string("\0x\0xx", 5), Json{{"a", 1}}},
      {"[1, 2]", Json::array({1, 2})},
      {R"("text")", "text"},
      {"42xxx", 42},
      {"null", nullptr},
  };
  for (const auto& c : cases) {
    receiver_.script({TcpReply::frame(c.body)});
    EXPECT_EQ(sender().set_content(Json{{"files", Json::array()}}, std::nullopt), c.expected) << c.body;
  }
  // Bytes after the announced body are never read.
  receiver_.script({TcpReply::raw(tessel_frame("{}") + "garbage")});
  // The prefix announces 2 bytes, so only "{}" is decoded; with the extra bytes included the text
  // would not parse.
  EXPECT_EQ(sender().set_content(Json{{"files", Json::array()}}, std::nullopt), Json::object());
}

TEST_F(TesselTcpSenderTest, RepliesThatAreNotJsonFailWithTheParserError) {
  // The first two bodies are empty once cut. In the last two the "x" or NUL comes first, where
  // cutting does not reach it, so the parser meets it. The size is printed on failure because a
  // body may hold NUL bytes.
  for (const std::string& body : std::vector<std::string>{"", std::string("\0\0", 2), "x{}", std::string("\0{}", 3)}) {
    receiver_.script({TcpReply::frame(body)});
    EXPECT_THROW(sender().set_content(Json{{"files", Json::array()}}, std::nullopt),
                 ai_service_common::record::MalformedJsonError)
        << body.size();
  }
}

TEST_F(TesselTcpSenderTest, BrokenRepliesFailWithTheirPrefixes) {
  // One message covers a close at any stage: before any byte, after 3 of the 8 prefix bytes, and
  // after 40 of the 100 announced body bytes.
  const std::string closed = "Unexpected error: Connection closed before all data was received";
  EXPECT_EQ(error_for(TcpReply::raw("")), closed);
  EXPECT_EQ(error_for(TcpReply::raw("\x05\0\0", 3)), closed);
  EXPECT_EQ(error_for(TcpReply::raw(prefix(100) + std::string(40, 'a'))), closed);

  // Announced 100, sent 40, then silence: the read runs out of time.
  const auto start = std::chrono::steady_clock::now();
  const std::string timed_out = error_for(TcpReply::raw(prefix(100) + std::string(40, 'a'), 3), 0.3);
  EXPECT_EQ(timed_out.rfind("Error receiving data: ", 0), 0u) << timed_out;
  // The 2 s bound lies between the sender's 0.3 s timeout and the 3 s for which the receiver holds
  // the connection, so it shows that the sender's own timeout ended the read.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
}

TEST_F(TesselTcpSenderTest, AReplyLongerThanTheCapFailsBeforeItsBodyIsRead) {
  // The receiver sends the length alone and then stays silent past the read timeout: a sender
  // that went on to read the body would fail with "Error receiving data: " instead.
  const std::string error = error_for(TcpReply::raw(prefix(TesselTcpIndexDataSender::kMaxReplyLength + 1), 3), 2);
  EXPECT_EQ(error.rfind("Unexpected error: ", 0), 0u) << error;
  // The cap is 64 * 1048576 = 67108864 bytes, and the refused length is one more.
  EXPECT_NE(error.find("67108865"), std::string::npos) << error;
}

TEST(TesselTcpSenderErrorsTest, ConnectionAndAddressErrorsAreNotWrapped) {
  testing::LogCapture log;
  TesselTcpIndexDataSender nobody("127.0.0.1", testing::free_loopback_port(), 2, log.logger());
  try {
    nobody.set_content(Json{{"files", Json::array()}}, std::nullopt);
    FAIL() << "no error";
  } catch (const std::system_error& error) {
    EXPECT_EQ(error.code(), std::errc::connection_refused);
  }

  // Spelling out the pair type on the first element fixes the list's type, which lets the second
  // be a plain brace list.
  for (const auto& [ip, port] : {std::pair<std::optional<std::string>, std::optional<std::int64_t>>{std::nullopt, 9},
                                 {"127.0.0.1", std::nullopt}}) {
    TesselTcpIndexDataSender unset(ip, port, 2, log.logger());
    EXPECT_THROW(unset.set_content(Json{{"files", Json::array()}}, std::nullopt), std::invalid_argument);
  }
  // Every attempt is logged before its connection step, an unset part of the address as None.
  const std::string body = R"({"type": "ai_content_parse_upsert", "data": {"files": []}})";
  const auto infos = log.messages(LogLevel::INFO);
  // One line comes from the refused connection and two from the incomplete addresses. The first
  // holds a port chosen at run time, so only the other two are compared.
  ASSERT_EQ(infos.size(), 3u);
  EXPECT_EQ(infos[1], "Sending message to None:9: " + body);
  EXPECT_EQ(infos[2], "Sending message to 127.0.0.1:None: " + body);
}

TEST(TesselTcpSenderErrorsTest, ThumbnailsAreNotImplementedAndWriteNothing) {
  testing::TempDir dir;
  // Nothing needs to listen on this port, because the call is expected to throw without any
  // exchange.
  TesselTcpIndexDataSender sender("127.0.0.1", 1, 1);
  try {
    sender.download_thumbnail("uid", "orla", (dir / "thumbnail.jpg").string());
    FAIL() << "no error";
  } catch (const ai_service_common::exceptions::NotImplementedError& error) {
    EXPECT_STREQ(error.what(), "");
  }
  EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

}  // namespace
}  // namespace ai_service::utils::sender
