/*
 * Checks that the HTTP status and the body's error code stay separate.
 */
#include "ai_service_server_base/common_error/error_response.h"

#include <gtest/gtest.h>

namespace ai_service_server_base::common_error {
namespace {

TEST(ErrorResponseTest, CommonErrorEnvelopeWithTheGivenStatus) {
  const auto reply = get_error_response("disk \"full\"", 503);
  EXPECT_EQ(reply.status_code, 503);
  // Comparing the whole string also fixes the field order and the escaping of quotes.
  EXPECT_EQ(reply.body(), R"({"status":"error","message":"disk \"full\"","error_code":1000})");
}

}  // namespace
}  // namespace ai_service_server_base::common_error
