/*
 * Holds the fixed catalogue of servers with the frontends that each one supports, and answers
 * lookups by name or by frontend. Frontend lookups go through two memo tables, one with the AI
 * server and one without, each built from the catalogue at its first use.
 */
#include "ai_service_common/server_registry/server_type.h"

#include <algorithm>
#include <array>
#include <stdexcept>

namespace ai_service_common::server_registry {

namespace {

using F = ServiceFrontend;

const std::vector<InferenceService>& catalogue() {
  // Allocated once and not freed, so references stay valid even while other statics are destroyed
  // at exit. An entry with an empty frontend list can be found by name but appears in no
  // frontend's list.
  static const auto& entries = *new std::vector<InferenceService>{
      {std::string(ServerType::AI_SERVER), {F::QUORVA, F::TESSEL}},
      {std::string(ServerType::OCR_SERVER), {F::QUORVA, F::TESSEL}},
      {std::string(ServerType::IMAGE_CAPTION_SERVER), {F::QUORVA, F::TESSEL}},
      {std::string(ServerType::TRANSLATION_SERVER), {}},
      {std::string(ServerType::EMBEDDING_SERVER), {F::QUORVA, F::TESSEL}},
      {std::string(ServerType::TRANSCRIPTION_SERVER), {F::TESSEL}},
      {std::string(ServerType::VIDEO_SERVER), {F::TESSEL}},
      {std::string(ServerType::DUMMY_SERVER), {}},
      {std::string(ServerType::FACE_RECOGNITION_SERVER), {F::QUORVA}},
  };
  return entries;
}

std::vector<std::string> names_for(ServiceFrontend frontend, bool with_ai_server) {
  std::vector<std::string> names;
  // The result keeps catalogue order, so moving an entry changes what callers see.
  for (const auto& entry : catalogue()) {
    const auto& frontends = entry.support_service_frontends;
    if (std::find(frontends.begin(), frontends.end(), frontend) == frontends.end()) continue;
    if (!with_ai_server && entry.value() == ServerType::AI_SERVER) continue;
    names.push_back(entry.value());
  }
  return names;
}

// One list per frontend, all built at the first lookup: the catalogue never changes.
using Memo = std::array<std::vector<std::string>, record::enum_entries<ServiceFrontend>().size()>;

Memo build_memo(bool with_ai_server) {
  Memo memo;
  for (const auto& entry : record::enum_entries<ServiceFrontend>()) {
    // Slots follow the position in the enum table, the same index that the lookups use.
    memo[record::enum_index(entry.member)] = names_for(entry.member, with_ai_server);
  }
  return memo;
}

}  // namespace

// Compares the full name exactly and returns a copy; an unknown name throws std::invalid_argument.
InferenceService ServerType::get_inference_service_by_value(std::string_view server_type_value) {
  for (const auto& entry : catalogue()) {
    if (entry.name == server_type_value) return entry;
  }
  throw std::invalid_argument(std::string(server_type_value) + " not found in ServerType");
}

std::vector<InferenceService> ServerType::get_all_inference_services() { return catalogue(); }

const std::vector<std::string>& ServerType::get_supported_service_by_frontend(ServiceFrontend frontend) {
  // This list includes the AI server, unlike get_supported_inference_services(). The returned
  // reference stays valid for the life of the process.
  static const Memo& memo = *new Memo(build_memo(true));
  return memo[record::enum_index(frontend)];
}

const std::vector<std::string>& ServerType::get_supported_inference_services(ServiceFrontend frontend) {
  // A separate static from the one above, as the two tables differ in the AI server entry.
  static const Memo& memo = *new Memo(build_memo(false));
  return memo[record::enum_index(frontend)];
}

}  // namespace ai_service_common::server_registry
