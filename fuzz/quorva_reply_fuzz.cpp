// The desktop client's replies, read by its file API client over verified HTTPS from a fake
// desktop client (a certificate authority made at start-up, trusted through
// QUORVA_CA_FILE). The first byte of the input chooses the call (file information, document
// folder, plain-text folder, thumbnail, index content), the second the reply's status, the
// rest is the reply body. Refusals are std::runtime_error (FileIndexError and the
// documented out_of_range of a content without "files" are not expected here: the content
// sent always has them).
#include "ai_service/models/file_task.h"
#include "ai_service/utils/quorva_file_manager/quorva_file_manager.h"
#include "ai_service/utils/logger/scheduler_logger.h"
#include "fuzz/fuzz_target.h"
#include "fuzz/support/scratch_folder.h"
#include "tests/fakes/fake_http_peer.h"
#include "tests/fakes/test_certificates.h"

#include <array>
#include <mutex>
#include <stdexcept>
#include <string>

namespace {

using ai_service::testing::FakeReply;

struct FakeDesktopClient {
  FakeDesktopClient()
      : credentials(authority.issue_for_loopback()),
        peer({.tls = &credentials}, [this](const ai_service::testing::RecordedRequest&) {
          std::lock_guard lock(mutex);
          return reply;
        }) {
    const auto ca_file = ai_service::fuzz::scratch_folder() / "ca.pem";
    authority.write_pem(ca_file);
    ::setenv("QUORVA_CA_FILE", ca_file.c_str(), 1);
  }

  void set_reply(int status, std::string body) {
    std::lock_guard lock(mutex);
    reply = FakeReply{.status = status, .body = std::move(body)};
  }

  ai_service::testing::TestCertificateAuthority authority;
  ai_service::testing::ServerCredentials credentials;
  std::mutex mutex;
  FakeReply reply;
  ai_service::testing::FakeHttpPeer peer;
};

constexpr std::array kStatuses = {200, 200, 200, 201, 204, 302, 400, 404, 413, 500, 503, 600};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using ai_service_common::record::Json;
  ai_service::fuzz::scratch_folder();
  if (size < 2) return 0;
  static auto& client = *new FakeDesktopClient;
  client.set_reply(kStatuses[data[1] % kStatuses.size()], std::string(ai_service::fuzz::as_text(data + 2, size - 2)));
  const ai_service::utils::quorva_file_manager::QuorvaFileManager manager(
      "127.0.0.1", client.peer.port(), ai_service::utils::logger::get_scheduler_logger());
  ai_service::models::FileTask file;
  file.uuid = "uid-1";
  file.uuid_type = ai_service::models::UuidType::QUORVA_UUID;
  file.orla_id = "orla-1";
  try {
    switch (data[0] % 5) {
      case 0:
        manager.get_file_info(file);
        break;
      case 1:
        manager.get_document_path(file);
        break;
      case 2:
        manager.get_plain_text_path(file);
        break;
      case 3:
        manager.download_thumbnail(file.uuid, *file.orla_id,
                                   (ai_service::fuzz::scratch_folder() / "thumbnail.jpg").string());
        break;
      default:
        manager.set_content(file.orla_id, Json{{"files", Json::array({Json{{"uuid", "uid-1"}}})}});
        break;
    }
  } catch (const std::runtime_error&) {
  }
  return 0;
}
