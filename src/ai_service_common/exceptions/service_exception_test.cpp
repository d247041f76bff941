/*
 * Checks what an error carries and the exact JSON text it is answered with. Errors are built
 * directly or thrown, then read through their accessors or passed to get_json_response, whose body
 * is compared as a whole string, so member order counts too. Two small records, one derived from
 * the other, show that data is written in its own type.
 */
#include "ai_service_common/exceptions/general_exceptions.h"
#include "ai_service_common/exceptions/service_exception.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace ai_service_common::exceptions {
namespace {

using record::dump_compact;

// The default "n" lets a test build the record without arguments and still find a known value in
// the JSON.
struct Base {
  static constexpr std::string_view record_name = "Base";
  std::string name = "n";
  template <class Self, class V>
  static void fields(Self& self, V& v) {
    v("name", self.name);
  }
};

// Visits the base's fields first, which puts "name" before "size" in the expected bodies.
struct Derived : Base {
  static constexpr std::string_view record_name = "Derived";
  std::int64_t size = 5;
  template <class Self, class V>
  static void fields(Self& self, V& v) {
    Base::fields(self, v);
    v("size", self.size);
  }
};

// The status is left out here, so the constructor's default of 500 is what gets tested.
TEST(ServiceErrorTest, FieldsStatusAndText) {
  const ServiceError plain("went wrong", ErrorCode::TRANSLATE_ERROR);
  EXPECT_EQ(plain.status_code(), 500);
  EXPECT_TRUE(plain.is_server_error());
  EXPECT_STREQ(plain.what(), "went wrong");
  EXPECT_EQ(plain.error_code(), ErrorCode::TRANSLATE_ERROR);

  // 499 is the last status below the server-error limit and 500, in the next loop, the first one
  // at it.
  for (int status : {400, 404, 409, 429, 499}) {
    EXPECT_FALSE(ServiceError("m", ErrorCode::COMMON_ERROR, status).is_server_error()) << status;
  }
  for (int status : {500, 501, 503}) {
    EXPECT_TRUE(ServiceError("m", ErrorCode::COMMON_ERROR, status).is_server_error()) << status;
  }
}

// Runs each concrete error through the same five checks; the label tells which row failed.
TEST(ServiceErrorTest, FixedCodesStatusesAndDefaultTexts) {
  const char* unauthorized = "Try to write or move file from directory that is not allowed";
  struct Case {
    const char* label;
    // Returning by value keeps just the ServiceError part of the error, which is enough: text,
    // code and status all live there.
    std::function<ServiceError()> make;
    ErrorCode code;
    int status;
    const char* text;
  };
  // The empty message is the telling case: the file-write error replaces it with its default,
  // whereas the model error keeps it as "".
  const Case cases[] = {
      {"unauthorized default", [] { return UnauthorizedFileWriteError(); }, ErrorCode::SERVICE_PERMISSION_ERROR, 500,
       unauthorized},
      {"unauthorized empty", [] { return UnauthorizedFileWriteError(""); }, ErrorCode::SERVICE_PERMISSION_ERROR, 500,
       unauthorized},
      {"unauthorized own", [] { return UnauthorizedFileWriteError("/etc/x"); }, ErrorCode::SERVICE_PERMISSION_ERROR,
       500, "/etc/x"},
      {"model default", [] { return ModelNotLoadedError(); }, ErrorCode::MODEL_NOT_LOADED_ERROR, 400,
       "Model should be loaded before handling the task"},
      {"model empty kept", [] { return ModelNotLoadedError(""); }, ErrorCode::MODEL_NOT_LOADED_ERROR, 400, ""},
      {"acquire default", [] { return AcquireResourceFailedError(); }, ErrorCode::ACQUIRE_RESOURCE_ERROR, 500,
       "Acquire resource failed"},
      {"acquire own", [] { return AcquireResourceFailedError("refused"); }, ErrorCode::ACQUIRE_RESOURCE_ERROR, 500,
       "refused"},
      {"release default", [] { return ReleaseResourceFailedError(); }, ErrorCode::RELEASE_RESOURCE_ERROR, 500,
       "Release resource failed"},
  };
  for (const auto& c : cases) {
    const ServiceError e = c.make();
    EXPECT_EQ(e.error_code(), c.code) << c.label;
    EXPECT_EQ(e.status_code(), c.status) << c.label;
    EXPECT_EQ(e.message(), c.text) << c.label;
    // what() is held by the standard base and message() by ServiceError, so the two copies are
    // checked separately.
    EXPECT_STREQ(e.what(), c.text) << c.label;
    EXPECT_EQ(e.is_server_error(), c.status >= 500) << c.label;
  }
}

// The body ends right after the error code, which proves that "data" is left out and not written
// as null.
TEST(JsonResponseTest, PlainErrorHasNoDataMember) {
  const auto reply = get_json_response(UnauthorizedFileWriteError());
  EXPECT_EQ(reply.status_code, 500);
  EXPECT_EQ(reply.body(),
            R"({"status":"error","message":"Try to write or move file from directory that is not allowed",)"
            R"("error_code":1009})");
}

// Covers three forms of data: none, a shared derived record, and a list.
TEST(JsonResponseTest, DataErrorWritesDataOrNull) {
  const auto absent = get_json_response(DataInfoServiceError("m", ErrorCode::INVALID_INPUT, 422));
  EXPECT_EQ(absent.status_code, 422);
  EXPECT_EQ(absent.body(), R"({"status":"error","message":"m","error_code":1010,"data":null})");

  // A record of a derived record type keeps the fields its own type adds.
  const auto derived = get_json_response(
      DataInfoServiceError("m", ErrorCode::COMMON_ERROR, 409, ErrorData(std::make_shared<const Derived>())));
  EXPECT_EQ(derived.body(), R"({"status":"error","message":"m","error_code":1000,"data":{"name":"n","size":5}})");

  // Caught as its base, the error still answers with its data.
  try {
    // `of` moves the vector into shared storage, so the data outlives this statement; a container
    // is written as a JSON array.
    throw DataInfoServiceError("m", ErrorCode::COMMON_ERROR, 400, ErrorData::of(std::vector<Base>{Base{"a"}}));
  } catch (const ServiceError& e) {
    EXPECT_EQ(get_json_response(e).body(), R"({"status":"error","message":"m","error_code":1000,"data":[{"name":"a"}]})");
  }
}

// Uses values other than the defaults, "x" and 9, so a freshly made record could not pass for the
// stored one.
TEST(ErrorDataTest, KeepsTheRecordUnchangedAndTyped) {
  // The inner braces fill the Base part and 9 goes to `size`.
  auto shared = std::make_shared<const Derived>(Derived{{"x"}, 9});
  const ErrorData data(shared);
  // Equal addresses show that the handle shares the caller's record and made no copy.
  EXPECT_EQ(data.get<Derived>(), shared.get());
  // The type must match exactly, so asking for the base of the stored type gives null.
  EXPECT_EQ(data.get<Base>(), nullptr);
  EXPECT_EQ(dump_compact(data.to_json()), R"({"name":"x","size":9})");
}

}  // namespace
}  // namespace ai_service_common::exceptions
