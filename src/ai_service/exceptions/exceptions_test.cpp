/*
 * Checks two groups of error types: service errors, whose code, HTTP status, text and JSON reply
 * are fixed per type, and pipeline errors, which a ServiceError handler must not catch. The first
 * group runs through a table of throwing functions made with raise, so an error is really thrown
 * and caught before get_json_response turns it into a reply. The second is built directly, to
 * compare what(), which falls back to a fixed text, with message(), which keeps what was given.
 * The last test sorts the types by the handler that catches them.
 */
#include "ai_service/exceptions/exceptions.h"

#include "ai_service_common/exceptions/general_exceptions.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace ai_service::exceptions {
namespace {

using ai_service_common::exceptions::get_json_response;
using ai_service_common::models::response::ErrorCode;
using ai_service_common::record::Json;

// Stands in for the queue's record of already queued files.
struct QueuedFiles {
  static constexpr std::string_view record_name = "QueuedFiles";
  std::vector<Json> files_already_queued;
  // Self is deduced, so one listing serves const and mutable records alike. The quoted name is the
  // key found under "data" in the expected replies.
  template <class Self, class V>
  static void fields(Self& self, V& v) {
    v("files_already_queued", self.files_already_queued);
  }
};

// Two entries rather than one, so that the expected reply also shows that their order is kept.
ErrorData two_files() {
  return ErrorData::of(QueuedFiles{{Json{{"uuid", "a"}, {"uuid_type", "path"}}, Json{{"uuid", "b"}, {"uuid_type", "path"}}}});
}

// Each case throws its error; it is caught as ServiceError, as the routes catch it.
template <class E, class... Args>
std::function<void()> raise(Args... args) {
  // Captured by value, because the function runs after raise has returned and references to its
  // parameters would dangle. The lambda is not mutable, so E is built from const copies that stay
  // intact for a further call.
  return [=] { throw E(args...); };
}

// Several errors appear twice to pin what an empty text does. FileQueueFullError and
// FileAlreadyQueuedError treat "" like no text and answer with their type name, while
// CommonServerError keeps "" as its message.
TEST(ServiceErrorsTest, EachErrorFixesCodeStatusTextAndReply) {
  struct Case {
    const char* label;
    std::function<void()> raise;
    ErrorCode code;
    int status;
    // True for the rows with status 500 and 501, false for 400, 409 and 429.
    bool server_error;
    // The exact reply text, so key order counts and "data" must be missing where the error carries
    // none. An empty list of files still gives "data":{"files_already_queued":[]}.
    const char* body;
  };
  const Case cases[] = {
      {"queue full", raise<FileQueueFullError>(), ErrorCode::QUEUE_FULL, 429, false,
       R"({"status":"error","message":"FileQueueFullError","error_code":1002})"},
      {"queue full empty", raise<FileQueueFullError>(std::string()), ErrorCode::QUEUE_FULL, 429, false,
       R"({"status":"error","message":"FileQueueFullError","error_code":1002})"},
      {"type mismatch", raise<KeyExistsButNotMatchError>(), ErrorCode::KEY_EXISTS_BUT_TYPE_NOT_MATCH, 400, false,
       R"({"status":"error","message":"KeyExistsButNotMatchError","error_code":5001})"},
      {"type mismatch own", raise<KeyExistsButNotMatchError>(std::string("key k")),
       ErrorCode::KEY_EXISTS_BUT_TYPE_NOT_MATCH, 400, false, R"({"status":"error","message":"key k","error_code":5001})"},
      {"orla mismatch", raise<KeyExistsButOrlaIdNotMatchError>(), ErrorCode::NOT_IMPLEMENT_ERROR, 501, true,
       R"({"status":"error","message":"KeyExistsButOrlaIdNotMatchError","error_code":1007})"},
      {"already queued", raise<FileAlreadyQueuedError>(two_files()), ErrorCode::FILE_ALREADY_QUEUED, 409, false,
       R"({"status":"error","message":"FileAlreadyQueuedError","error_code":1003,"data":{"files_already_queued":)"
       R"([{"uuid":"a","uuid_type":"path"},{"uuid":"b","uuid_type":"path"}]}})"},
      {"already queued empty", raise<FileAlreadyQueuedError>(ErrorData::of(QueuedFiles{}), std::string()),
       ErrorCode::FILE_ALREADY_QUEUED, 409, false,
       R"({"status":"error","message":"FileAlreadyQueuedError","error_code":1003,"data":{"files_already_queued":[]}})"},
      {"common", raise<CommonServerError>(std::string("embedding failed")), ErrorCode::SERVER_ERROR, 500, true,
       R"({"status":"error","message":"embedding failed","error_code":1001})"},
      {"common empty kept", raise<CommonServerError>(std::string()), ErrorCode::SERVER_ERROR, 500, true,
       R"({"status":"error","message":"","error_code":1001})"},
  };
  for (const auto& c : cases) {
    try {
      c.raise();
      // Reached only when nothing was thrown; without it such a row would pass with no check made.
      ADD_FAILURE() << c.label;
    } catch (const ServiceError& e) {
      EXPECT_EQ(e.error_code(), c.code) << c.label;
      EXPECT_EQ(e.status_code(), c.status) << c.label;
      EXPECT_EQ(e.is_server_error(), c.server_error) << c.label;
      // what() is wrapped in a string so that the texts are compared and not the addresses.
      EXPECT_EQ(std::string(e.what()), e.message()) << c.label;
      const auto reply = get_json_response(e);
      EXPECT_EQ(reply.status_code, c.status) << c.label;
      EXPECT_EQ(reply.body(), c.body) << c.label;
    }
  }
}

// A pipeline error keeps two texts apart: what() always has something to print here, while
// message() still tells "none given" from "given but empty".
TEST(PipelineErrorsTest, TextFallsBackWhileTheMessageStaysAsGiven) {
  const FileIndexError encrypted(models::FileIndexStatus::FILE_IS_ENCRYPTED);
  EXPECT_STREQ(encrypted.what(), "FileIndexErrorError");
  EXPECT_FALSE(encrypted.message().has_value());
  // The status is written to JSON as its number, not as its name.
  EXPECT_EQ(ai_service_common::record::to_json(encrypted.error_code()), 10);
  const FileIndexError with_text(models::FileIndexStatus::API_GET_FILE_INFO_FAILED, "file info: timeout");
  EXPECT_STREQ(with_text.what(), "file info: timeout");

  const BadSubTaskError bare;
  EXPECT_STREQ(bare.what(), "BadSubTaskError");
  EXPECT_FALSE(bare.message().has_value());
  // The empty text counts as given for message(), which holds "", but not for what(), which falls
  // back to the type text just as for the error built without arguments.
  const BadSubTaskError empty("");
  EXPECT_STREQ(empty.what(), "BadSubTaskError");
  EXPECT_EQ(empty.message(), "");
  EXPECT_STREQ(PostTimeoutError().what(), "PostTimeoutError");
  EXPECT_STREQ(PostTimeoutError("all attempts failed").what(), "all attempts failed");

  const KestrovaContentExtractionError extraction("no blocks", "u-1");
  EXPECT_STREQ(extraction.what(), "no blocks");
  EXPECT_EQ(extraction.file_uuid(), "u-1");
}

// The helpers take the error by value as auto, so throw uses its exact type; a parameter of a base
// type would slice it and change which handler matches. The catch-all turns a foreign error into
// false instead of letting it end the test.
TEST(PipelineErrorsTest, HandlersCatchOnlyTheirOwnFamily) {
  auto caught_as_service_error = [](auto error) {
    try {
      throw error;
    } catch (const ServiceError&) {
      return true;
    } catch (...) {
      return false;
    }
  };
  EXPECT_FALSE(caught_as_service_error(FileIndexError(models::FileIndexStatus::UNKNOWN_ERROR)));
  EXPECT_FALSE(caught_as_service_error(BadSubTaskError()));
  EXPECT_FALSE(caught_as_service_error(PostTimeoutError()));
  EXPECT_FALSE(caught_as_service_error(KestrovaContentExtractionError("m", "u")));
  // The one positive case, which shows that the helper can return true and that the four refusals
  // above mean something.
  EXPECT_TRUE(caught_as_service_error(CommonServerError("m")));

  auto caught_as_data_error = [](auto error) {
    try {
      throw error;
    } catch (const DataInfoServiceError&) {
      return true;
    } catch (...) {
      return false;
    }
  };
  // Of the four errors tried here, the one built with ErrorData is the one a DataInfoServiceError
  // handler catches.
  EXPECT_TRUE(caught_as_data_error(FileAlreadyQueuedError(two_files())));
  EXPECT_FALSE(caught_as_data_error(FileQueueFullError()));
  EXPECT_FALSE(caught_as_data_error(KeyExistsButNotMatchError()));
  EXPECT_FALSE(caught_as_data_error(KeyExistsButOrlaIdNotMatchError()));
}

}  // namespace
}  // namespace ai_service::exceptions
