/*
 * Pins the server catalogue to literal names, so a renamed, reordered or reassigned entry fails
 * here. Lookups are checked in both directions, from a name to its entry and from a frontend to
 * the ordered names that list it. Repeated and concurrent calls must also hand out the same stored
 * list.
 */
#include "ai_service_common/server_registry/server_type.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <stdexcept>
#include <thread>

namespace ai_service_common::server_registry {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

TEST(ServerTypeTest, MembersReadAsServerNames) {
  EXPECT_EQ(ServerType::AI_SERVER, "ai-server");
  EXPECT_EQ(ServerType::FACE_RECOGNITION_SERVER, "face-recognition-server");
  std::vector<std::string> names;
  for (const auto& entry : ServerType::get_all_inference_services()) names.push_back(entry.value());
  EXPECT_THAT(names, ElementsAre("ai-server", "ocr-server", "image-caption-server", "translation-server",
                                 "embedding-server", "transcription-server", "video-server", "dummy-server",
                                 "face-recognition-server"));
}

TEST(ServerTypeTest, LookupByExactName) {
  EXPECT_THAT(ServerType::get_inference_service_by_value("ocr-server").support_service_frontends,
              ElementsAre(ServiceFrontend::QUORVA, ServiceFrontend::TESSEL));
  // An entry may list no frontend: it is still found by name, yet no frontend lookup returns it.
  EXPECT_THAT(ServerType::get_inference_service_by_value("translation-server").support_service_frontends, IsEmpty());
  // The lookup is case-sensitive and takes the value, not the constant's spelling.
  // "document-server" has a short socket name in socket_path.cpp but no catalogue entry, so it
  // must be refused too.
  for (const char* unknown : {"OCR_SERVER", "OCR-server", "document-server", ""}) {
    try {
      ServerType::get_inference_service_by_value(unknown);
      ADD_FAILURE() << unknown;
    } catch (const std::invalid_argument& e) {
      EXPECT_EQ(std::string(e.what()), std::string(unknown) + " not found in ServerType");
    }
  }
}

TEST(ServerTypeTest, ServersPerFrontend) {
  using F = ServiceFrontend;
  EXPECT_THAT(ServerType::get_supported_service_by_frontend(F::QUORVA),
              ElementsAre("ai-server", "ocr-server", "image-caption-server", "embedding-server",
                          "face-recognition-server"));
  EXPECT_THAT(ServerType::get_supported_service_by_frontend(F::TESSEL),
              ElementsAre("ai-server", "ocr-server", "image-caption-server", "embedding-server",
                          "transcription-server", "video-server"));
  EXPECT_THAT(ServerType::get_supported_inference_services(F::QUORVA),
              ElementsAre("ocr-server", "image-caption-server", "embedding-server", "face-recognition-server"));
  EXPECT_THAT(ServerType::get_supported_inference_services(F::TESSEL),
              ElementsAre("ocr-server", "image-caption-server", "embedding-server", "transcription-server",
                          "video-server"));
  // Not even "ai-server" is returned here, so it belongs to a frontend only when its entry lists
  // that frontend.
  for (F f : {F::ROVOZO, F::ONDREL}) {
    EXPECT_THAT(ServerType::get_supported_service_by_frontend(f), IsEmpty());
    EXPECT_THAT(ServerType::get_supported_inference_services(f), IsEmpty());
  }
  // Compares addresses, not contents, since a caller may keep the reference.
  EXPECT_EQ(&ServerType::get_supported_service_by_frontend(F::QUORVA),
            &ServerType::get_supported_service_by_frontend(F::QUORVA));
}

TEST(ServerTypeConcurrencyTest, FirstLookupsFromManyThreadsAgree) {
  // Sized before the threads start, so each one writes its own element and the vector never
  // reallocates under them.
  std::vector<const std::vector<std::string>*> seen(8);
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < seen.size(); ++i) {
    threads.emplace_back([&, i] { seen[i] = &ServerType::get_supported_inference_services(ServiceFrontend::TESSEL); });
  }
  for (auto& t : threads) t.join();
  for (const auto* list : seen) EXPECT_EQ(list, seen[0]);
  // TESSEL has six names with "ai-server" and five without.
  EXPECT_EQ(seen[0]->size(), 5u);
}

}  // namespace
}  // namespace ai_service_common::server_registry
