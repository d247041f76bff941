// Where the file queue learns the path and sync id of a desktop-client file (uuid type
// QUORVA_UUID): the desktop client's file-information call, behind an interface so that
// the queue can be built with another source (tests pass a scripted one).
//
// Thread safety: implementations must allow calls from any thread; the queue calls one at a
// time, under its own lock.
#pragma once

#include "ai_service/models/file_task.h"
#include "ai_service/utils/quorva_file_manager/quorva_file_data.h"

namespace ai_service::managers {

class FileInfoSource {
 public:
  virtual ~FileInfoSource() = default;

  // The desktop client's path and sync id for `file` (its uuid under its orla_id). Throws
  // exceptions::FileIndexError with API_GET_FILE_INFO_FAILED when they cannot be had.
  virtual utils::quorva_file_manager::QuorvaFileData get_file_info(const models::FileTask& file) = 0;
};

// The source of the process-wide queue: the desktop client's file-information call, made
// by a new QuorvaFileManager for every call (its failures as that call raises them). Lives
// for the process.
FileInfoSource& quorva_file_info_source();

}  // namespace ai_service::managers
