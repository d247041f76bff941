// The reply envelope shared by the service and the inference servers: "status", "message",
// "error_code", then a specialisation's one payload member.
//
// A specialisation derives from AppResponse and lists the three common fields first:
//
//   struct OCRAppResponse : AppResponse {
//     static constexpr std::string_view record_name = "OCRAppResponse";
//     OcrTaskResult data;
//     template <class Self, class V>
//     static void fields(Self& self, V& v) {
//       AppResponse::fields(self, v);
//       v("data", self.data, record::Required{});
//     }
//   };
//
// Thread safety: plain values.
#pragma once

#include "ai_service_common/models/response/error_code.h"
#include "ai_service_common/record/record.h"

#include <array>
#include <string>
#include <string_view>

namespace ai_service_common::models::response {

enum class StatusEnum { SUCCESS, ERROR };

}  // namespace ai_service_common::models::response

namespace ai_service_common::record {

template <>
struct EnumTraits<models::response::StatusEnum> {
  using E = models::response::StatusEnum;
  static constexpr std::string_view type_name = "StatusEnum";
  static constexpr std::array entries{EnumEntry<E>{E::SUCCESS, "SUCCESS", "success"},
                                      EnumEntry<E>{E::ERROR, "ERROR", "error"}};
};

}  // namespace ai_service_common::record

namespace ai_service_common::models::response {

struct AppResponse {
  static constexpr std::string_view record_name = "AppResponse";

  StatusEnum status = StatusEnum::SUCCESS;  // required when read
  std::string message;
  ErrorCode error_code = ErrorCode::SUCCESS;

  template <class Self, class V>
  static void fields(Self& self, V& v) {
    v("status", self.status, record::Required{});
    v("message", self.message);
    v("error_code", self.error_code);
  }

  // The factories return a plain envelope, also when named through a specialisation.
  static AppResponse get_success_response(std::string message = "");
  static AppResponse get_error_response(std::string message, ErrorCode error_code);
  static AppResponse get_error_acquiring_resource_response(std::string message = "Error acquiring resource");
  static AppResponse get_error_releasing_resource_response(std::string message = "Error releasing resource");
};

// The reply of GET "/version" of the service and of every inference server.
struct AppVersionResponse : AppResponse {
  static constexpr std::string_view record_name = "AppVersionResponse";

  std::string version;

  template <class Self, class V>
  static void fields(Self& self, V& v) {
    AppResponse::fields(self, v);
    v("version", self.version, record::Required{});
  }
};

// An error reply that hands data back to the client. `data` is any JSON value, kept as read;
// null is a value too, and the member is always written.
struct DataInfoServiceResponse : AppResponse {
  static constexpr std::string_view record_name = "DataInfoServiceResponse";

  record::Json data;

  template <class Self, class V>
  static void fields(Self& self, V& v) {
    AppResponse::fields(self, v);
    v("data", self.data, record::Required{});
  }
};

}  // namespace ai_service_common::models::response
