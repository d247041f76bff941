/*
 * Merges the file holds of many task records into one map and subtracts them from a single file or
 * a whole record; the record form applies the file form to each of its entries.
 */
#include "ai_service/scheduler/held_files.h"

#include <utility>

namespace ai_service::scheduler {

void HeldFiles::add(const models::TaskInfo& record) {
  for (const auto& file : record.files) {
    Held& held = held_[file];
    if (file.tasks.empty()) {
      held.whole = true;
    } else {
      held.kinds.insert(file.tasks.begin(), file.tasks.end());
    }
  }
}

std::optional<models::FileTaskBase> HeldFiles::remainder(models::FileTaskBase file) const {
  const auto it = held_.find(file);
  if (it == held_.end()) return file;
  const Held& held = it->second;
  if (held.whole) return std::nullopt;
  // Has to come before the erase: here an empty set means the whole file, after the erase it means
  // nothing is left.
  if (file.tasks.empty()) return file;
  // With OCR held and OCR plus caption asked for, only caption stays.
  std::erase_if(file.tasks, [&](models::FileTaskType kind) { return held.kinds.contains(kind); });
  if (file.tasks.empty()) return std::nullopt;
  return file;
}

models::TaskInfo HeldFiles::remainder(models::TaskInfo record) const {
  models::FileTaskSet<> kept;
  for (const auto& file : record.files) {
    if (auto left = remainder(file)) kept.insert(*std::move(left));
  }
  record.files = std::move(kept);
  return record;
}

}  // namespace ai_service::scheduler
