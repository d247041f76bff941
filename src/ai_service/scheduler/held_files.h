// What stored task records already hold: per file, the task kinds that some record carries
// for it. The scheduler asks it what is left of a file before it puts the file into a new
// record, so that work a stored record will do (or did) is not planned a second time: the
// intake leaves held files out of the initial record, and the stage runner leaves them out
// of follow-up records.
//
// A record that holds a file without naming kinds holds the whole file.
//
// Thread safety: a plain value; not synchronised.
#pragma once

#include "ai_service/models/file_task.h"
#include "ai_service/models/task_info.h"

#include <optional>
#include <unordered_map>

namespace ai_service::scheduler {

class HeldFiles {
 public:
  // Counts every file of `record` as held.
  void add(const models::TaskInfo& record);

  // `file` without the kinds held for it, or nullopt when nothing is left of it. A file that
  // names no kinds stands for the whole file: only a hold of the whole file takes it.
  std::optional<models::FileTaskBase> remainder(models::FileTaskBase file) const;

  // `record` with every file reduced to its remainder (files with nothing left dropped).
  models::TaskInfo remainder(models::TaskInfo record) const;

 private:
  struct Held {
    bool whole = false;
    models::FileTaskTypeSet kinds;
  };
  std::unordered_map<models::FileTaskBase, Held, models::FileTaskHash> held_;
};

}  // namespace ai_service::scheduler
