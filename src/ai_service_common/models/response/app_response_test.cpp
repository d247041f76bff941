/*
 * Checks the reply envelope from both sides: what the factories write, and what is accepted when a
 * reply is read as the plain envelope or as a specialisation. A small payload type defined here
 * stands for a server's own data, so the envelope is tested apart from any real one. Most results
 * are compared as compact JSON text, which covers member order and filled-in defaults at once.
 */
#include "ai_service_common/models/response/app_response.h"

#include <gtest/gtest.h>

namespace ai_service_common::models::response {
namespace {

using record::dump_compact;
using record::from_json_text;
using record::Json;
using record::ValidationError;

struct Payload {
  static constexpr std::string_view record_name = "Payload";
  // Required on reading, so that an empty "data" object can be told from a valid one.
  std::int64_t count = 0;
  template <class Self, class V>
  static void fields(Self& self, V& v) {
    v("count", self.count, record::Required{});
  }
};

struct PayloadResponse : AppResponse {
  static constexpr std::string_view record_name = "PayloadResponse";
  Payload data;
  template <class Self, class V>
  static void fields(Self& self, V& v) {
    // Must come before the payload, because members are written in the order they are listed.
    AppResponse::fields(self, v);
    v("data", self.data, record::Required{});
  }
};

std::string written(const auto& value) { return dump_compact(record::to_json(value)); }

TEST(ErrorCodeTest, NamesAndIntegers) {
  EXPECT_EQ(to_str(ErrorCode::KEY_EXISTS_BUT_TYPE_NOT_MATCH), "KEY_EXISTS_BUT_TYPE_NOT_MATCH");
  EXPECT_EQ(to_str(ErrorCode::SUCCESS), "SUCCESS");
  EXPECT_EQ(to_str(ErrorCode::QUEUE_FULL), "QUEUE_FULL");
  // Guards the size of the enum; adding or removing a code means changing this number too.
  EXPECT_EQ(record::enum_entries<ErrorCode>().size(), 23u);
  // A code is written as its integer, whereas a status is written as text.
  EXPECT_EQ(record::to_json(ErrorCode::INVALID_EMBEDDING_RESOURCE_RELEASE_ERROR), 3006);
}

TEST(AppResponseTest, Factories) {
  EXPECT_EQ(written(AppResponse::get_success_response()), R"({"status":"success","message":"","error_code":0})");
  EXPECT_EQ(written(AppResponse::get_error_response("m", ErrorCode::INVALID_INPUT)),
            R"({"status":"error","message":"m","error_code":1010})");
  EXPECT_EQ(written(AppResponse::get_error_acquiring_resource_response()),
            R"({"status":"error","message":"Error acquiring resource","error_code":1004})");
  EXPECT_EQ(written(AppResponse::get_error_releasing_resource_response()),
            R"({"status":"error","message":"Error releasing resource","error_code":1005})");
  // A passed message replaces the default one, while the code stays that of the factory.
  EXPECT_EQ(written(AppResponse::get_error_releasing_resource_response("own")),
            R"({"status":"error","message":"own","error_code":1005})");
  // Named through a specialisation, a factory still makes a plain envelope.
  const AppResponse plain = AppVersionResponse::get_success_response("ok");
  EXPECT_EQ(written(plain), R"({"status":"success","message":"ok","error_code":0})");
}

TEST(AppResponseTest, ReadsWithDefaultsAndRefusesBadMembers) {
  // Only "status" is required. The absent error_code becomes SUCCESS even beside an error status,
  // so a reader cannot tell success by the code alone.
  const auto only_status = from_json_text<AppResponse>(R"({"status": "error"})");
  EXPECT_EQ(only_status.status, StatusEnum::ERROR);
  EXPECT_EQ(only_status.message, "");
  EXPECT_EQ(only_status.error_code, ErrorCode::SUCCESS);
  EXPECT_EQ(from_json_text<AppResponse>(R"({"status":"error","error_code":5001})").error_code,
            ErrorCode::KEY_EXISTS_BUT_TYPE_NOT_MATCH);

  // Status is matched exactly against its written form, so the enum name "ERROR" is refused
  // although "error" is accepted. Integers that are no entry of ErrorCode, such as 1011, are
  // refused rather than kept, and the text "1000" is not converted to a number.
  for (const char* bad : {R"({})", R"({"status":"Error"})", R"({"status":"ERROR"})", R"({"status":"ok"})",
                          R"({"status":"error","message":5})", R"({"status":"error","error_code":1011})",
                          R"({"status":"error","error_code":4000})", R"({"status":"error","error_code":5000})",
                          R"({"status":"error","error_code":"1000"})"}) {
    EXPECT_THROW(from_json_text<AppResponse>(bad), ValidationError) << bad;
  }
}

TEST(AppResponseTest, SpecialisationsKeepThePayloadAfterTheCommonFields) {
  // The payload comes first and the message is absent, to show that neither the order nor the gaps
  // of the input reach the output.
  const std::string body = R"({"data":{"count":3},"status":"success","error_code":0,"extra":1})";
  const auto typed = from_json_text<PayloadResponse>(body);
  EXPECT_EQ(typed.data.count, 3);
  EXPECT_EQ(written(typed), R"({"status":"success","message":"","error_code":0,"data":{"count":3}})");
  // Read as a plain envelope the payload is dropped.
  EXPECT_EQ(written(from_json_text<AppResponse>(body)), R"({"status":"success","message":"","error_code":0})");
  // Without data: refused as the specialisation, fine as a plain envelope.
  EXPECT_THROW(from_json_text<PayloadResponse>(R"({"status":"success"})"), ValidationError);
  // Here "data" is present but lacks "count": a failure inside the payload refuses the whole
  // reply.
  EXPECT_THROW(from_json_text<PayloadResponse>(R"({"status":"success","data":{}})"), ValidationError);
  EXPECT_NO_THROW(from_json_text<AppResponse>(R"({"status":"success"})"));

  EXPECT_EQ(from_json_text<AppVersionResponse>(R"({"status":"success","version":"1.2.4"})").version, "1.2.4");
  EXPECT_THROW(from_json_text<AppVersionResponse>(R"({"status":"success"})"), ValidationError);
}

TEST(AppResponseTest, DataInfoResponseKeepsAnyDataIncludingNull) {
  // Absent and null differ: leaving "data" out is refused, while an explicit null is kept and
  // written back.
  EXPECT_THROW(from_json_text<DataInfoServiceResponse>(R"({"status":"error"})"), ValidationError);
  const auto null_data = from_json_text<DataInfoServiceResponse>(R"({"status":"error","data":null})");
  EXPECT_EQ(written(null_data), R"({"status":"error","message":"","error_code":0,"data":null})");
  // The nested value keeps its member order, "z" before "b", and its inner null.
  const auto nested = from_json_text<DataInfoServiceResponse>(R"({"status":"error","data":{"z":[1,{"a":null}],"b":2}})");
  EXPECT_EQ(dump_compact(nested.data), R"({"z":[1,{"a":null}],"b":2})");
}

}  // namespace
}  // namespace ai_service_common::models::response
