/*
 * Forwards each file-information request to a freshly built manager, so nothing carries over
 * between calls.
 */
#include "ai_service/managers/file_info_source.h"

#include "ai_service/utils/quorva_file_manager/quorva_file_manager.h"

namespace ai_service::managers {
namespace {

class QuorvaFileInfoSource final : public FileInfoSource {
 public:
  utils::quorva_file_manager::QuorvaFileData get_file_info(const models::FileTask& file) override {
    return utils::quorva_file_manager::QuorvaFileManager().get_file_info(file);
  }
};

}  // namespace

FileInfoSource& quorva_file_info_source() {
  // The object is never deleted, so the reference stays valid even during static destruction.
  static FileInfoSource& source = *new QuorvaFileInfoSource();
  return source;
}

}  // namespace ai_service::managers
