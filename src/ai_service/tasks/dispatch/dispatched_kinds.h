// The task kinds that the dispatch gives a queued file, and the failure of a file at a stage
// that all of them share: the document conversion and, under QUORVA, the image conversion
// run once per file on a copy that carries one kind, yet every kind of the file needs their
// output. When such a stage fails a file, every kind of it fails with that stage's status;
// otherwise the other kinds would reach their next stage without the output and fail there
// with UNKNOWN_ERROR, hiding the known cause from the receiver.
//
//
// Only the kinds of the failing copy's own pass fail: after a restart, records stored before
// it may still carry other kinds of the file (a new pass left them out as held), and failing
// those here would report a failure for a file and kind that such a record reports as a
// success. The stage runner tells which kinds the pass of the running record carries
// (PassKindsScope).
//
// Thread safety: reads the settings, the task-enable configuration and the process-wide file
// queue (which synchronises itself); the pass kinds are per thread (the scheduler thread
// runs the stages and their tasks).
#pragma once

#include "ai_service/config/task_config.h"
#include "ai_service/managers/file_task_wrapper.h"
#include "ai_service/models/file_task.h"
#include "ai_service/models/task_result.h"

#include <functional>
#include <optional>

namespace ai_service::tasks::dispatch {

// The kinds that the pass of the record now running carries for a file, or nullopt when
// its pass is not known (every dispatched kind is then taken as carried).
using PassKinds = std::function<std::optional<models::FileTaskTypeSet>(const models::FileTaskBase& file)>;

// Makes `kinds` what the running record's pass carries, on this thread, for the scope's
// lifetime; the one before comes back at its end. `kinds` is called only while the scope
// lives, on this thread; what it reads must outlive the scope.
class PassKindsScope {
 public:
  explicit PassKindsScope(PassKinds kinds);
  ~PassKindsScope();
  PassKindsScope(const PassKindsScope&) = delete;
  PassKindsScope& operator=(const PassKindsScope&) = delete;

 private:
  PassKinds kinds_;
  const PassKinds* previous_;
};

// Whether the task-enable configuration lets `kind` run (the master switch first, then the
// switch of the kind's part: ocr, image_caption, stt, embedding; scene captions need ocr or
// image_caption; other kinds have no switch of their own).
bool task_kind_enabled(models::FileTaskType kind, const config::TaskEnableConfig& config);

// The kinds the dispatch runs for the queued file `file`: those it asked for, or, when it
// asked none, every kind that its file kind offers (images under QUORVA also face
// recognition) and the configuration allows. The frontend, the configuration and the file's
// kind are read now; errors reading them pass on.
models::FileTaskTypeSet dispatched_kinds(const managers::FileTaskWrapper& file);

// The failure, with `status`, of `copy` (a shared stage's copy of a file) under every kind
// that the round runs for the file: its dispatched kinds as the file queue holds the file,
// less those that the running record's pass does not carry when a PassKindsScope says
// which it carries. The copy's own kinds always fail. A generated file, a file no longer
// queued (or queued as another uuid type), or one whose kinds cannot be had fails under the
// copy's own kinds alone.
models::FileFailureDetail shared_stage_failure(const managers::FileTaskWrapper& copy, models::FileIndexStatus status);

}  // namespace ai_service::tasks::dispatch
