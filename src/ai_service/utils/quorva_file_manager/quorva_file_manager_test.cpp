/*
 * Runs the manager against a fake desktop client over HTTPS on the loopback address and checks
 * both ends: the requests that arrive, and the values, exceptions and log lines that come out. A
 * test gives the fake a reply, makes a call and then reads what was recorded. Failures go through
 * raised_by, which flattens a nested exception into fields that can be compared. Requests and log
 * lines pile up during a test, so loops take the log size before each call and look only at what
 * was added.
 */
#include "ai_service/utils/quorva_file_manager/quorva_file_manager.h"

#include "ai_service/exceptions/exceptions.h"
#include "ai_service/utils/sender/quorva_ipc_sender.h"
#include "tests/fakes/fake_http_peer.h"
#include "tests/fakes/test_certificates.h"
#include "tests/support/file_text.h"
#include "tests/support/free_port.h"
#include "tests/support/log_capture.h"
#include "tests/support/settings_sandbox.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace ai_service::utils::quorva_file_manager {
namespace {

using ai_service_common::record::Json;
using ai_service_common::utils::LogLevel;
using models::FileIndexStatus;
using testing::FakeHttpPeer;
using testing::FakeReply;

// What a call raised: a FileIndexError's status and text, and the text of its cause.
struct Raised {
  // Without a value when the call threw nothing, so a call that wrongly succeeds fails the status
  // comparison.
  std::optional<FileIndexStatus> status;
  std::string message;
  std::string cause;
};

// Catches FileIndexError only. An exception of another type leaves this function and fails the
// test that called it.
Raised raised_by(const std::function<void()>& call) {
  try {
    call();
  } catch (const exceptions::FileIndexError& error) {
    Raised out{error.error_code(), error.what(), ""};
    // The cause can only be read by throwing it again. When nothing is nested, rethrow_if_nested
    // returns and the cause stays empty.
    try {
      std::rethrow_if_nested(error);
    } catch (const std::exception& cause) {
      out.cause = cause.what();
    }
    return out;
  }
  return {std::nullopt, "no FileIndexError", ""};
}

// The default orla_id suits most tests; passing std::nullopt or an empty text gives the two cases
// that the request and the messages treat differently.
models::FileTask file(std::optional<std::string> orla_id = "o1") {
  models::FileTask task;
  task.uuid = "u1";
  task.uuid_type = models::UuidType::QUORVA_UUID;
  task.orla_id = std::move(orla_id);
  return task;
}

// The desktop client's API over HTTPS with a certificate of a CA made for the test, which
// the QUORVA_CA_FILE setting names.
class QuorvaFileManagerTest : public ::testing::Test {
 protected:
  // The members, the fake server among them, already exist when this body runs. Setting the
  // variable here is early enough because the manager reads the setting at each call.
  QuorvaFileManagerTest() {
    ca_.write_pem(sandbox_.path() / "ca.pem");
    sandbox_.set_env("QUORVA_CA_FILE", (sandbox_.path() / "ca.pem").string());
    client_.set_default("POST", "/node", FakeReply::json({{"success", true}}));
  }

  // A new manager for each use, pointed at the port the fake listens on.
  QuorvaFileManager manager() { return QuorvaFileManager("127.0.0.1", client_.port(), log_.logger()); }

  std::vector<std::string> errors() const { return log_.messages(LogLevel::ERROR); }

  // The order of these members matters: the credentials are issued by ca_, and client_ is given a
  // pointer to them. As destruction runs in reverse, the fake server goes before the credentials
  // it points to.
  testing::SettingsSandbox sandbox_;
  testing::TestCertificateAuthority ca_;
  testing::ServerCredentials credentials_ = ca_.issue_for_loopback();
  FakeHttpPeer client_{{.tls = &credentials_}};
  testing::LogCapture log_;
};

TEST_F(QuorvaFileManagerTest, FileInformationSendsTheFormFieldsInOrder) {
  // One default reply serves the three calls below. Its members "more" and "extra" are declared by
  // no record and must not make validation fail.
  client_.set_default("POST", "/file",
                      FakeReply::json({{"success", true},
                                       {"data", {{"nimbar_path", "/volume1/a.pdf"}, {"sync_id", 7}, {"more", 1}}},
                                       {"extra", true}}));
  const auto data = manager().get_file_info(file());
  EXPECT_EQ(data.nimbar_path, "/volume1/a.pdf");
  EXPECT_EQ(data.sync_id, 7);
  // An absent and an empty orla_id are both accepted, but must look different on the wire, as the
  // second and third bodies show.
  manager().get_file_info(file(std::nullopt));
  manager().get_file_info(file(""));

  const auto requests = client_.requests();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].target, "/file");
  EXPECT_EQ(requests[0].content_type, "application/x-www-form-urlencoded");
  // Compared as raw text, so the order of the fields and the encoding of the colon are fixed too,
  // not just the values.
  EXPECT_EQ(requests[0].body, "api=KEST.Quorva.Files&method=get&version=1&path=id%3Au1&orla_id=o1");
  EXPECT_EQ(requests[1].body, "api=KEST.Quorva.Files&method=get&version=1&path=id%3Au1");
  EXPECT_EQ(requests[2].body, "api=KEST.Quorva.Files&method=get&version=1&path=id%3Au1&orla_id=");
  EXPECT_TRUE(errors().empty());
}

TEST_F(QuorvaFileManagerTest, EveryFileInformationFailureIsOneStatusWithTheReplyBodyLogged) {
  struct Case {
    const char* name;
    FakeReply reply;
    std::string cause_prefix;
  };
  // The 404 carries a body that would be valid, so it proves that the status is checked before the
  // body. The two refusals differ in "data": without it the record is invalid and the success
  // check is never reached, with it the cause is the success=False message.
  const std::vector<Case> cases = {
      {"404 saying success", FakeReply::json({{"success", true}, {"data", {{"nimbar_path", "p"}, {"sync_id", 1}}}}, 404),
       "404 Client Error"},
      {"not JSON", FakeReply::text("<html>"), ""},
      {"empty body", FakeReply::text(""), ""},
      {"an array", FakeReply::json(Json::array({1})), ""},
      {"refused without data", FakeReply::json({{"success", false}, {"error", {{"code", 1001}, {"message", "m"}}}}), ""},
      {"refused with data", FakeReply::json({{"success", false}, {"data", {{"nimbar_path", "p"}, {"sync_id", 7}}}}),
       "_get_file API returned success=False: {\"success\":false"},
      {"no sync id", FakeReply::json({{"success", true}, {"data", {{"nimbar_path", "p"}}}}), ""},
  };
  for (const auto& c : cases) {
    client_.script("POST", "/file", {c.reply});
    // Taken before the call, since the lines of earlier cases are still in the log.
    const auto log_before = errors().size();
    const Raised r = raised_by([&] { manager().get_file_info(file()); });
    EXPECT_EQ(r.status, FileIndexStatus::API_GET_FILE_INFO_FAILED) << c.name;
    EXPECT_EQ(r.message, "Failed to get file data for u1 in o1") << c.name;
    // rfind with position 0 can match only at the start of the text, which makes this a
    // starts-with test.
    EXPECT_EQ(r.cause.rfind(c.cause_prefix, 0), 0u) << c.name << ": " << r.cause;
    const auto logged = errors();
    // An assertion rather than an expectation, because the next lines index into the list and
    // would run past its end if a line were missing.
    ASSERT_EQ(logged.size(), log_before + 2) << c.name;
    EXPECT_EQ(logged[log_before], "Failed to get file data for u1 in o1");
    EXPECT_EQ(logged[log_before + 1], c.reply.body) << c.name;
  }

  // No reply: one line, "None" for an absent orla_id.
  QuorvaFileManager nobody("127.0.0.1", testing::free_loopback_port(), log_.logger());
  // Nothing is expected to listen on this manager's port, so the call fails without a reply and
  // fail_call has no body to log.
  const auto log_before = errors().size();
  const Raised r = raised_by([&] { nobody.get_file_info(file(std::nullopt)); });
  EXPECT_EQ(r.status, FileIndexStatus::API_GET_FILE_INFO_FAILED);
  EXPECT_EQ(r.message, "Failed to get file data for u1 in None");
  EXPECT_EQ(errors().size(), log_before + 1);
}

TEST_F(QuorvaFileManagerTest, DocumentRefusalsBecomeTheirOwnStatuses) {
  // Valid data for several replies below, so that those cases fail for the status or the success
  // member and not for a missing folder.
  const Json folder = {{"output_folder", "/tmp/out"}};
  struct Case {
    const char* name;
    FakeReply reply;
    FileIndexStatus status;
    std::string message;
    std::string first_log_prefix;
  };
  const std::string unexpected = "Unexpected response format for file u1, o1";
  // The cases follow the steps of get_document_path_reply: first replies that cannot be fetched or
  // parsed, then refusals, then wrong shapes. The code sent as the text "1002" is printed like the
  // number but does not give FILE_IS_TOO_LARGE, because only numbers are matched. A refusal with a
  // valid folder is still a refusal, and one without an error object reports the code as None.
  const std::vector<Case> cases = {
      {"status 500", FakeReply::json({{"success", true}, {"data", folder}}, 500),
       FileIndexStatus::API_GET_DOCUMENT_PATH_FAILED, "Failed to fetch or parse JSON for file u1, o1",
       "Request/JSON error for u1 on o1: "},
      {"not JSON", FakeReply::text("oops"), FileIndexStatus::API_GET_DOCUMENT_PATH_FAILED,
       "Failed to fetch or parse JSON for file u1, o1", "Request/JSON error for u1 on o1: "},
      {"encrypted", FakeReply::json({{"success", false}, {"error", {{"code", 1001}, {"message", "locked"}}}}),
       FileIndexStatus::FILE_IS_ENCRYPTED, "File u1 is encrypted", "API error 1001 for u1 on o1: locked"},
      {"too large", FakeReply::json({{"success", false}, {"error", {{"code", 1002}, {"message", "big"}}}}),
       FileIndexStatus::FILE_IS_TOO_LARGE, "File u1 is too large", "API error 1002 for u1 on o1: big"},
      {"code as text", FakeReply::json({{"success", false}, {"error", {{"code", "1002"}, {"message", "big"}}}}),
       FileIndexStatus::API_GET_DOCUMENT_PATH_FAILED, "API returned error 1002: big", "API error 1002 for u1 on o1: big"},
      {"other code", FakeReply::json({{"success", false}, {"error", {{"code", 7}}}}),
       FileIndexStatus::API_GET_DOCUMENT_PATH_FAILED, "API returned error 7: <no message>", "API error 7 for u1"},
      {"no error object", FakeReply::json({{"success", false}}), FileIndexStatus::API_GET_DOCUMENT_PATH_FAILED,
       "API returned error None: <no message>", "API error None for u1 on o1: <no message>"},
      {"refused with valid data", FakeReply::json({{"success", false}, {"data", folder}}),
       FileIndexStatus::API_GET_DOCUMENT_PATH_FAILED, "API returned error None: <no message>", "API error None"},
      {"no data", FakeReply::json({{"success", true}}), FileIndexStatus::API_GET_DOCUMENT_PATH_FAILED, unexpected,
       "Validation failed for u1 on o1: "},
      {"an array", FakeReply::json(Json::array({folder})), FileIndexStatus::API_GET_DOCUMENT_PATH_FAILED, unexpected,
       "Validation failed for u1 on o1: "},
      {"error not an object", FakeReply::json({{"success", false}, {"error", "boom"}}),
       FileIndexStatus::API_GET_DOCUMENT_PATH_FAILED, unexpected, "Validation failed for u1 on o1: "},
  };
  for (const auto& c : cases) {
    client_.script("POST", "/file", {c.reply});
    const auto log_before = errors().size();
    const Raised r = raised_by([&] { manager().get_document_path(file()); });
    EXPECT_EQ(r.status, c.status) << c.name;
    EXPECT_EQ(r.message, c.message) << c.name;
    const auto logged = errors();
    // One line for each failure, where the other calls log two when a reply came: this request
    // writes its own line and leaves out the body.
    ASSERT_EQ(logged.size(), log_before + 1) << c.name;
    EXPECT_EQ(logged[log_before].rfind(c.first_log_prefix, 0), 0u) << c.name << ": " << logged[log_before];
  }

  // The same request succeeds once the reply is a good one; the failures before it leave nothing
  // behind.
  client_.script("POST", "/file", {FakeReply::json({{"success", true}, {"data", folder}})});
  EXPECT_EQ(manager().get_document_path(file()), "/tmp/out");
  EXPECT_EQ(client_.requests().back().body,
            "api=KEST.Quorva.Files&method=parse_office_file&version=1&path=id%3Au1&orla_id=o1");
}

TEST_F(QuorvaFileManagerTest, PlainTextFailuresAreAllOneStatus) {
  const Json folder = {{"output_folder", "/tmp/text"}};
  // The last reply carries code 1001, which would mean FILE_IS_ENCRYPTED for a document request.
  // Here it must end in the same status as the others. It also has a valid folder, so it gets past
  // validation and fails on the success member.
  for (const auto& reply : {FakeReply::json({{"success", true}, {"data", folder}}, 500), FakeReply::text("oops"),
                            FakeReply::json({{"success", true}}),
                            FakeReply::json({{"success", false}, {"data", folder}, {"error", {{"code", 1001}}}})}) {
    client_.script("POST", "/file", {reply});
    const auto log_before = errors().size();
    const Raised r = raised_by([&] { manager().get_plain_text_path(file()); });
    EXPECT_EQ(r.status, FileIndexStatus::API_GET_PLAIN_TEXT_PATH_FAILED) << reply.body;
    EXPECT_EQ(r.message, "Failed to get plain text path for u1 in o1");
    const auto logged = errors();
    // Message and reply body, since a reply came in each of these cases.
    ASSERT_EQ(logged.size(), log_before + 2);
    EXPECT_EQ(logged[log_before], "Failed to get plain text path for u1 in o1");
    EXPECT_EQ(logged[log_before + 1], reply.body);
  }
  client_.script("POST", "/file", {FakeReply::json({{"success", true}, {"data", folder}})});
  EXPECT_EQ(manager().get_plain_text_path(file()), "/tmp/text");
  EXPECT_EQ(client_.requests().back().body,
            "api=KEST.Quorva.Files&method=convert_text_file_to_utf8&version=1&path=id%3Au1&orla_id=o1");

  // A manager whose port is expected to have no listener: the failure comes without a reply, so
  // only the message line is added.
  QuorvaFileManager nobody("127.0.0.1", testing::free_loopback_port(), log_.logger());
  const auto log_before = errors().size();
  EXPECT_EQ(raised_by([&] { nobody.get_plain_text_path(file()); }).status,
            FileIndexStatus::API_GET_PLAIN_TEXT_PATH_FAILED);
  EXPECT_EQ(errors().size(), log_before + 1);
}

TEST_F(QuorvaFileManagerTest, ThumbnailIsFetchedWithEncodedValuesAndStoredAtomically) {
  const auto target = sandbox_.path() / "cache" / "f1" / "thumbnail.jpg";  // its folder does not exist yet
  // The length is given because the third byte is zero: built from the literal alone, the text
  // would end after two bytes. The comparison below thus also shows that binary data is stored
  // whole.
  const std::string image("\xFF\xD8\0jpeg", 7);
  client_.script("GET", "/file", {FakeReply::text(image, 200, "image/jpeg")});
  // Both values hold characters with a meaning in a URL. Unencoded, the "&x=y" part would become a
  // parameter of its own; encoded, the uid arrives as u%201%26x%3Dy and the slash in the orla_id
  // as %2F.
  manager().download_thumbnail("u 1&x=y", "o/1", target.string());
  EXPECT_EQ(testing::read_file(target), image);
  ASSERT_EQ(client_.requests().size(), 1u);
  EXPECT_EQ(client_.requests()[0].method, "GET");
  EXPECT_EQ(client_.requests()[0].target,
            "/file?api=KEST.Quorva.Files&method=get_thumbnail&version=1&orla_id=o%2F1&path=id:u%201%26x%3Dy"
            "&save_generated=false&size=xlarge");

  // A failed fetch keeps the stored file; the reply body is the second log line.
  client_.script("GET", "/file", {FakeReply::text("no such file", 404)});
  // Uses the path of the image stored above, so the file check that follows can tell whether a
  // failed fetch touched it.
  const Raised r = raised_by([&] { manager().download_thumbnail("u1", "o1", target.string()); });
  EXPECT_EQ(r.status, FileIndexStatus::API_GET_THUMBNAIL_FAILED);
  EXPECT_EQ(r.message, "Failed to get thumbnail for u1 in o1");
  // Compares the whole log, which also shows that the successful download before it wrote no error
  // line.
  EXPECT_EQ(errors(), (std::vector<std::string>{"Failed to get thumbnail for u1 in o1", "no such file"}));
  EXPECT_EQ(testing::read_file(target), image);

  // So does a reply too large to take.
  client_.script("GET", "/file", {FakeReply::text(std::string((64u << 20) + 1, 'x'), 200, "image/jpeg")});
  // The body is 67,108,865 bytes, one more than the 64 MiB limit, although its status is 200.
  EXPECT_EQ(raised_by([&] { manager().download_thumbnail("u1", "o1", target.string()); }).status,
            FileIndexStatus::API_GET_THUMBNAIL_FAILED);
  EXPECT_EQ(testing::read_file(target), image);

  // An empty image replaces the old one; no temporary file stays behind.
  client_.script("GET", "/file", {FakeReply::text("", 200, "image/jpeg")});
  manager().download_thumbnail("u1", "o1", target.string());
  EXPECT_EQ(testing::read_file(target), "");
  // Counts the entries of the folder: only the thumbnail itself may be there after all the
  // downloads.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(target.parent_path()), {}), 1);
}

TEST_F(QuorvaFileManagerTest, ContentGoesToNodeAsAsciiJsonByteForByte) {
  Json content = Json::object();
  content["files"] = Json::array({Json{{"permanent_id", "p1"},
                                       {"content_list", Json::array({Json{{"content", "\xC3\xA9 \xE6\x96\x87 \xF0\x9F\x98\x80"},
                                                                          {"vector", Json::array({0.5, 1})}}})}}});
  // A member beside "files", which must not appear in the request.
  content["ignored"] = true;
  // The reply is not JSON, yet the call must succeed, because the body of a delivery reply is not
  // parsed.
  client_.script("POST", "/node", {FakeReply::text("anything at all", 200)});
  manager().set_content("o1", content);
  // An empty orla_id is let through and sent as it is; only an absent one is refused.
  manager().set_content("", Json{{"files", Json::array()}});

  const auto requests = client_.requests_to("/node");
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].content_type, "application/json");
  // Compared byte for byte, which fixes the order of the members, the space after each colon and
  // comma, and the lower-case escapes.
  EXPECT_EQ(requests[0].body,
            R"({"api": "KEST.Quorva.Node", "method": "set_content", "version": 1, "orla_id": "o1", )"
            R"("files": [{"permanent_id": "p1", "content_list": [{"content": "\u00e9 \u6587 \ud83d\ude00", )"
            R"("vector": [0.5, 1]}]}]})");
  EXPECT_EQ(requests[1].body,
            R"({"api": "KEST.Quorva.Node", "method": "set_content", "version": 1, "orla_id": "", "files": []})");
}

TEST_F(QuorvaFileManagerTest, ContentRefusalsAndFailures) {
  // These two errors concern the arguments, so they come as standard exceptions and not as
  // FileIndexError.
  EXPECT_THROW(manager().set_content(std::nullopt, Json{{"files", Json::array()}}), std::invalid_argument);
  EXPECT_THROW(manager().set_content("o1", Json{{"other", 1}}), std::out_of_range);
  // Shows that the arguments are checked before a connection is used.
  EXPECT_TRUE(client_.requests().empty());

  client_.script("POST", "/node", {FakeReply::text("server error", 500)});
  const Raised r = raised_by([&] { manager().set_content("o1", Json{{"files", Json::array()}}); });
  EXPECT_EQ(r.status, FileIndexStatus::API_SET_CONTENT_FAILED);
  EXPECT_EQ(r.message, "Failed to set content for o1");
  // The two refused calls above logged nothing, so the list holds just the message and the reply
  // body of this failure.
  EXPECT_EQ(errors(), (std::vector<std::string>{"Failed to set content for o1", "server error"}));

  QuorvaFileManager nobody("127.0.0.1", testing::free_loopback_port(), log_.logger());
  EXPECT_EQ(raised_by([&] { nobody.set_content("o1", Json{{"files", Json::array()}}); }).status,
            FileIndexStatus::API_SET_CONTENT_FAILED);
  // Two lines from the failure with a reply and one from this failure without.
  EXPECT_EQ(errors().size(), 3u);
}

TEST_F(QuorvaFileManagerTest, AnUntrustedCertificateFailsEveryCallBeforeAnyRequest) {
  // This second CA issues its certificate for the same loopback address, so trust in the issuer is
  // what differs from the other tests, not the host name.
  testing::TestCertificateAuthority stranger;
  const auto credentials = stranger.issue_for_loopback();
  FakeHttpPeer impostor({.tls = &credentials});
  impostor.set_default("POST", "/file", FakeReply::json({{"success", true}, {"data", {{"nimbar_path", "p"}, {"sync_id", 1}}}}));
  // One manager serves several calls here, and the setting changes between them. That works
  // because each call opens its own channel and reads the setting again.
  const QuorvaFileManager quorva("127.0.0.1", impostor.port(), log_.logger());
  // The path a thumbnail would be stored at; the end of the test checks that no file was made
  // there.
  const auto target = (sandbox_.path() / "t.jpg").string();
  EXPECT_EQ(raised_by([&] { quorva.get_file_info(file()); }).status, FileIndexStatus::API_GET_FILE_INFO_FAILED);
  EXPECT_EQ(raised_by([&] { quorva.get_document_path(file()); }).status, FileIndexStatus::API_GET_DOCUMENT_PATH_FAILED);
  EXPECT_EQ(raised_by([&] { quorva.get_plain_text_path(file()); }).status,
            FileIndexStatus::API_GET_PLAIN_TEXT_PATH_FAILED);
  EXPECT_EQ(raised_by([&] { quorva.download_thumbnail("u1", "o1", target); }).status,
            FileIndexStatus::API_GET_THUMBNAIL_FAILED);
  EXPECT_EQ(raised_by([&] { quorva.set_content("o1", Json{{"files", Json::array()}}); }).status,
            FileIndexStatus::API_SET_CONTENT_FAILED);
  // The logged failure says the certificate was not trusted, by what, and names the setting.
  const std::string ca_file = (sandbox_.path() / "ca.pem").string();
  EXPECT_THAT(raised_by([&] { quorva.get_file_info(file()); }).cause,
              ::testing::HasSubstr("certificate was not trusted by the CA file " + ca_file + " named by QUORVA_CA_FILE"));
  // The same manager and server, but the named file does not exist. The failure is now one of
  // loading the CA file, which has a wording of its own.
  sandbox_.set_env("QUORVA_CA_FILE", (sandbox_.path() / "missing.pem").string());
  EXPECT_THAT(raised_by([&] { quorva.get_file_info(file()); }).cause,
              ::testing::HasSubstr("the CA file " + (sandbox_.path() / "missing.pem").string() +
                                   " named by QUORVA_CA_FILE could not be loaded"));
  // Without a CA file the system's trust store decides, and it does not know the test CA.
  sandbox_.unset_env("QUORVA_CA_FILE");
  // The first record added by the next call will have this index.
  const auto before = log_.records().size();
  // Calls the fixture's own fake, whose certificate the other tests accept through the CA file.
  // Without that setting the same certificate must fail.
  EXPECT_EQ(raised_by([&] { manager().get_file_info(file()); }).status, FileIndexStatus::API_GET_FILE_INFO_FAILED);
  const auto records = log_.records();
  // Guards the indexing on the next line.
  ASSERT_GT(records.size(), before);
  const auto& line = records[before];
  EXPECT_EQ(line.message, "Failed to get file data for u1 in o1");
  // The logged message does not contain the reason; it is found in the trace that goes with the
  // line.
  ASSERT_TRUE(line.trace.has_value());
  EXPECT_THAT(*line.trace, ::testing::HasSubstr("the desktop client's certificate was not trusted by the system trust "
                                                "store (QUORVA_CA_FILE is not set); set QUORVA_CA_FILE to the PEM file"));

  // Neither server may have recorded a request: the certificate is checked while the connection is
  // set up, before anything of the call is sent.
  EXPECT_TRUE(impostor.requests().empty());
  EXPECT_TRUE(client_.requests().empty());
  EXPECT_FALSE(std::filesystem::exists(target));
}

TEST_F(QuorvaFileManagerTest, TheSenderPassesEachCallToANewManager) {
  sender::QuorvaIpcSender quorva("127.0.0.1", client_.port(), log_.logger());
  // The sender takes the content first and the orla_id second, the reverse of the manager's order,
  // and its result compares equal to nullptr.
  EXPECT_EQ(quorva.set_content(Json{{"files", Json::array()}}, "o9"), nullptr);
  EXPECT_EQ(client_.requests_to("/node").at(0).body,
            R"({"api": "KEST.Quorva.Node", "method": "set_content", "version": 1, "orla_id": "o9", "files": []})");
  // The manager's own exception for a missing orla_id passes through the sender unchanged.
  EXPECT_THROW(quorva.set_content(Json{{"files", Json::array()}}, std::nullopt), std::invalid_argument);

  client_.script("GET", "/file", {FakeReply::text("img", 200, "image/jpeg")});
  const auto target = sandbox_.path() / "thumb.jpg";
  // The thumbnail arguments keep the manager's order, and the file is stored at the path given
  // here.
  quorva.download_thumbnail("u1", "o1", target.string());
  EXPECT_EQ(testing::read_file(target), "img");
}

}  // namespace
}  // namespace ai_service::utils::quorva_file_manager
