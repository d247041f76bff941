// The fixed catalogue of the servers of the system: the indexing service itself ("ai-server")
// and the separate inference servers, each with the frontends under which it is needed.
//
// Outside the catalogue a server type travels as its server name text: ServerType::OCR_SERVER
// is "ocr-server", and files, socket paths, clients and contexts take and compare that text.
// The entries with their frontend lists are reached only through the catalogue's operations.
//
// Thread safety: the catalogue is constant; the two frontend lookups keep one memo per
// frontend, filled once under the static-initialisation guard and never changed, so they are
// safe from any thread. The lists they return live for the whole process.
#pragma once

#include "ai_service_common/config/service_frontend.h"

#include <string>
#include <string_view>
#include <vector>

namespace ai_service_common::server_registry {

using config::ServiceFrontend;

// One catalogue entry. Entries have no equality of their own: compare names.
struct InferenceService {
  std::string name;
  std::vector<ServiceFrontend> support_service_frontends;

  const std::string& value() const { return name; }
};

class ServerType {
 public:
  ServerType() = delete;

  // The members, in catalogue order; each reads as the entry's server name.
  static constexpr std::string_view AI_SERVER = "ai-server";
  static constexpr std::string_view OCR_SERVER = "ocr-server";
  static constexpr std::string_view IMAGE_CAPTION_SERVER = "image-caption-server";
  static constexpr std::string_view TRANSLATION_SERVER = "translation-server";
  static constexpr std::string_view EMBEDDING_SERVER = "embedding-server";
  static constexpr std::string_view TRANSCRIPTION_SERVER = "transcription-server";
  static constexpr std::string_view VIDEO_SERVER = "video-server";
  static constexpr std::string_view DUMMY_SERVER = "dummy-server";
  static constexpr std::string_view FACE_RECOGNITION_SERVER = "face-recognition-server";

  // The entry whose name equals the text exactly. Throws std::invalid_argument
  // "<text> not found in ServerType" when there is none.
  static InferenceService get_inference_service_by_value(std::string_view server_type_value);

  // Every entry in catalogue order, as a new list.
  static std::vector<InferenceService> get_all_inference_services();

  // Names of the entries that list `frontend`, in catalogue order, "ai-server" included.
  // The same stored list is returned at every call with the same frontend.
  static const std::vector<std::string>& get_supported_service_by_frontend(ServiceFrontend frontend);

  // The same without "ai-server": the inference servers the frontend needs.
  static const std::vector<std::string>& get_supported_inference_services(ServiceFrontend frontend);
};

}  // namespace ai_service_common::server_registry
