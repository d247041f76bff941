/*
 * Forwards deliveries and thumbnail downloads to a file manager that manager() builds anew from
 * the stored host, port and log.
 */
#include "ai_service/utils/sender/quorva_ipc_sender.h"

#include "ai_service/utils/logger/scheduler_logger.h"

namespace ai_service::utils::sender {

using ai_service_common::record::Json;
using quorva_file_manager::QuorvaFileManager;

// The null log_ is resolved in manager() at each call, so building a sender does not fetch the
// scheduler log.
QuorvaIpcSender::QuorvaIpcSender()
    : host_(quorva_file_manager::kQuorvaApiHost), port_(quorva_file_manager::kQuorvaApiPort), log_(nullptr) {}

QuorvaIpcSender::QuorvaIpcSender(std::string host, int port, ai_service_common::utils::Logger& log)
    : host_(std::move(host)), port_(port), log_(&log) {}

QuorvaFileManager QuorvaIpcSender::manager() const {
  return QuorvaFileManager(host_, port_, log_ != nullptr ? *log_ : logger::get_scheduler_logger());
}

Json QuorvaIpcSender::set_content(const Json& message, const std::optional<std::string>& orla_id) {
  // The manager takes orla_id first, the reverse of this method's order.
  manager().set_content(orla_id, message);
  return nullptr;
}

void QuorvaIpcSender::download_thumbnail(const std::string& uid, const std::string& orla_id,
                                         const std::string& output_path) {
  manager().download_thumbnail(uid, orla_id, output_path);
}

}  // namespace ai_service::utils::sender
