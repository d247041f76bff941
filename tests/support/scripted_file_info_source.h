// A desktop-client file-information source for tests: answers from a table set by the test,
// fails (as the real client does, with FileIndexError API_GET_FILE_INFO_FAILED) for files
// it has no answer for or while told to fail, and counts the calls per uuid.
//
//   ScriptedFileInfoSource source;
//   source.answer("123", {"/docs/a.pdf", 7});
//   FileQueueManager queue(dir.path(), false, source, log.logger());
//
// Thread safety: thread-safe.
#pragma once

#include "ai_service/exceptions/exceptions.h"
#include "ai_service/managers/file_info_source.h"

#include <fmt/format.h>

#include <map>
#include <mutex>
#include <string>

namespace ai_service::testing {

class ScriptedFileInfoSource final : public managers::FileInfoSource {
 public:
  using QuorvaFileData = utils::quorva_file_manager::QuorvaFileData;

  void answer(const std::string& uuid, QuorvaFileData data) {
    std::lock_guard lock(mutex_);
    answers_[uuid] = std::move(data);
  }
  void set_failing(bool failing) {
    std::lock_guard lock(mutex_);
    failing_ = failing;
  }
  int calls(const std::string& uuid) const {
    std::lock_guard lock(mutex_);
    const auto it = calls_.find(uuid);
    return it == calls_.end() ? 0 : it->second;
  }

  QuorvaFileData get_file_info(const models::FileTask& file) override {
    std::lock_guard lock(mutex_);
    ++calls_[file.uuid];
    const auto it = answers_.find(file.uuid);
    if (failing_ || it == answers_.end()) {
      throw exceptions::FileIndexError(
          models::FileIndexStatus::API_GET_FILE_INFO_FAILED,
          fmt::format("Failed to get file data for {} in {}", file.uuid, file.orla_id.value_or("None")));
    }
    return it->second;
  }

 private:
  mutable std::mutex mutex_;
  std::map<std::string, QuorvaFileData> answers_;
  std::map<std::string, int> calls_;
  bool failing_ = false;
};

}  // namespace ai_service::testing
