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

// The source the process-wide queue uses while the service has no client of the desktop
// client's file API: every call fails as an unreachable desktop client does (logged on
// the service's main log, then FileIndexError API_GET_FILE_INFO_FAILED "Failed to get file data for <uuid>
// in <orla_id>"), so a QUORVA_UUID file fails with the status its users expect. Lives for
// the process.
FileInfoSource& unavailable_file_info_source();

}  // namespace ai_service::managers
