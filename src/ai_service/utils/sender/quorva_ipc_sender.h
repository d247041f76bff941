// The sender of the Quorva frontend: hands each call to a new QuorvaFileManager (the client
// of the desktop client's local API) and drops it after the call. Errors pass unchanged.
//
// Thread safety: no mutable state.
#pragma once

#include "ai_service/utils/quorva_file_manager/quorva_file_manager.h"
#include "ai_service/utils/sender/data_sender.h"

#include <string>

namespace ai_service::utils::sender {

class QuorvaIpcSender : public DataSender {
 public:
  // The desktop client at its fixed address.
  QuorvaIpcSender();
  // Tests: the desktop client at `host`:`port`, logging to `log` (which must outlive the
  // sender).
  QuorvaIpcSender(std::string host, int port, ai_service_common::utils::Logger& log);

  // QuorvaFileManager::set_content(orla_id, message); returns null.
  ai_service_common::record::Json set_content(const ai_service_common::record::Json& message,
                                              const std::optional<std::string>& orla_id) override;
  // QuorvaFileManager::download_thumbnail with the same values.
  void download_thumbnail(const std::string& uid, const std::string& orla_id, const std::string& output_path) override;

 private:
  quorva_file_manager::QuorvaFileManager manager() const;

  std::string host_;
  int port_;
  ai_service_common::utils::Logger* log_;  // null: the service's main log
};

}  // namespace ai_service::utils::sender
