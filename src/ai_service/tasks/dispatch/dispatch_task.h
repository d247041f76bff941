// The first stage of a round: decides, per file of the round, which processing and index
// stages it passes, and returns the task records of all of them at once.
//
// A file's kind (its extension) picks a handler; the frontend decides which handlers exist;
// a handler keeps the task kinds that its file kinds offer and the task-enable configuration
// allows, and makes, for each kept kind, the records of that kind's chain of stages, cut into
// batches (tasks/utils/task_utils.h). Documents, and under QUORVA images, first pass one
// conversion stage, once per file. Every file of a made record carries exactly one kind.
// Files that cannot be dispatched are returned as failed with a FileIndexStatus: kind
// unknown or unserved (UNSUPPORTED_FORMAT), a kind asked for that its handler does not keep
// (INVALID_TASK_TYPE), or the status of the FileIndexError raised while resolving the file.
// A failed file carrying no kind or several is reported under UNKNOWN_TASK_TYPE.
//
// Orders, all fixed: handlers image, document, plain text, video, audio; task kinds and
// chains in FileTaskType declaration order; files in record order; a file's conversion-stage
// copy carries its first asked kind in declaration order (the first kept kind for a file that
// asked none).
//
// A derived dispatcher (the content-extract-and-dispatch task) replaces _run and hands its
// files to _handle_file_dispatch, and may replace the image and document handlers and the
// document handler's file kinds.
//
// Thread safety: as TaskABC (one task object on the scheduler thread; the descriptor and the
// chain table are immutable). Each handler reads the task-enable configuration anew.
#pragma once

#include "ai_service/config/task_config.h"
#include "ai_service/managers/file_task_wrapper.h"
#include "ai_service/models/file_task.h"
#include "ai_service/models/file_type.h"
#include "ai_service/models/task_info.h"
#include "ai_service/models/task_result.h"
#include "ai_service/tasks/tasks/task_abc.h"

#include <cstddef>
#include <map>
#include <optional>
#include <set>
#include <string_view>
#include <utility>
#include <vector>

namespace ai_service::tasks::dispatch {

// The stages of one task kind, processing stages first, the index stage last.
using TaskChain = std::vector<models::TaskType>;

// FILE_TASK_TYPE_TO_TASK_TYPE: the chain of every task kind but UNKNOWN_TASK_TYPE. Built at
// the first call, never changed; lives for the process.
const std::map<models::FileTaskType, TaskChain>& file_task_type_to_task_type();

class DispatchTask : public tasks::TaskABC {
 public:
  static constexpr std::string_view class_name = "DispatchTask";
  static const tasks::TaskClass& task_class();

  using Files = std::vector<managers::FileTaskWrapper>;
  using Failures = std::vector<models::FileFailureDetail>;
  // Kept task kinds to their chains, in declaration order.
  using TaskMap = std::map<models::FileTaskType, TaskChain>;
  // A file of the dispatch with its place in the dispatched collection.
  struct GroupedFile {
    std::size_t position = 0;
    managers::FileTaskWrapper file;
  };
  // File kinds to their files, kinds in the order their first file was met, files in order.
  using Grouping = std::vector<std::pair<models::FileTypeEnum, std::vector<GroupedFile>>>;
  // A handler gets the files of its kinds (maybe none) and a fresh set of the task kinds
  // offered for them; it appends records to _sub_tasks and returns the files it refuses.
  using Handler = Files (DispatchTask::*)(const Files& files, models::FileTaskTypeSet file_task_types);
  struct HandlerRow {
    Handler handler;
    std::set<models::FileTypeEnum> file_types;
  };

  explicit DispatchTask(models::TaskInfo& task_info, const tasks::TaskClass& cls = task_class());

  // The records made by the run, in the order made (handler, conversion stage, kind, stage,
  // batch).
  std::vector<models::TaskInfo> get_new_subtasks() override;

 protected:
  // The file kinds of the document handler: MS_OFFICE and OPEN_OFFICE.
  virtual std::set<models::FileTypeEnum> _get_document_handler_file_types() const;
  // The handler rows, in table order, whose kinds share one with the frontend's file kinds
  // (service_frontend read now); each with all of its kinds.
  std::vector<HandlerRow> _get_supported_file_types() const;
  // Groups by file kind. A file whose kind cannot be had fails: with the FileIndexError's
  // status (warning), or UNSUPPORTED_FORMAT for any other error (error with trace).
  std::pair<Grouping, Failures> _group_files(const Files& files) const;
  // UNSUPPORTED_FORMAT for every file left in the grouping, kind by kind.
  static Failures _handle_leftover_files(const Grouping& grouping);
  // INVALID_TASK_TYPE for each file, in order.
  static Failures _handle_invalid_files(const Files& invalid_files);
  // A failed file carrying no kind or several is reported under UNKNOWN_TASK_TYPE alone.
  static void _mark_failed_as_unknown(Failures& failed_files);

  // Dispatches the record's files (one entry per file); success always, with every failure.
  models::TaskResult _run() override;
  // The whole dispatch of `files`: records into _sub_tasks, every failure returned with its
  // kinds already rewritten by _mark_failed_as_unknown.
  Failures _handle_file_dispatch(const Files& files);
  // Calls every kept handler (also without files), taking its kinds out of the grouping;
  // returns the refused files.
  Files _dispatch_files_by_type(Grouping& grouping);
  // The records of `task_types` for the files that need them: those that asked no kind,
  // every file when `file_task_type` is absent, else those that asked `file_task_type`. Each
  // gets a copy carrying one kind: `file_task_type`, else its first asked kind, else
  // `default_file_task_type`.
  std::vector<models::TaskInfo> _get_sub_tasks(
      const Files& files, std::optional<models::FileTaskType> file_task_type, const TaskChain& task_types,
      std::optional<models::FileTaskType> default_file_task_type = std::nullopt) const;
  // Splits `files`, in order, into those whose asked kinds are all keys of `valid_task_types`
  // (no kind asked counts as valid) and the others.
  static std::pair<Files, Files> _filter_valid_files(const Files& files, const TaskMap& valid_task_types);
  // The shared worker of the handlers: the conversion stage's records (when `common_tasks`
  // is not empty) and each kind's chain records for the valid files; returns the refused
  // files. std::invalid_argument "task_map is empty" for an empty map.
  Files _handle_files(const Files& files, const TaskMap& task_map, const std::vector<models::TaskType>& common_tasks);

  // The dispatch sets no progress and drops no file: the record's files unchanged.
  models::FileTaskSet<> _update_file_progress_and_filter_error_files() override;

  // Each given kind to its chain. std::out_of_range for UNKNOWN_TASK_TYPE, which has none.
  TaskMap _get_task_map(const models::FileTaskTypeSet& file_task_types) const;
  // The kinds the task-enable configuration (read once, now) allows; logs why each other kind
  // is dropped. Errors reading the configuration pass on.
  models::FileTaskTypeSet _filter_tasks_by_config(const models::FileTaskTypeSet& file_task_types) const;
  bool _should_include_task(models::FileTaskType task_type, const config::TaskEnableConfig& config) const;
  bool _is_ocr_task(models::FileTaskType task_type) const;
  bool _is_image_caption_task(models::FileTaskType task_type) const;
  bool _is_transcription_task(models::FileTaskType task_type) const;
  bool _is_embedding_task(models::FileTaskType task_type) const;
  // "Skipping <kind> due to <reason>" at INFO; nothing for a kind of no rule.
  void _log_task_skip_reason(models::FileTaskType task_type) const;

  // The handlers (see Handler).
  virtual Files _handle_image_files(const Files& image_files, models::FileTaskTypeSet file_task_types);
  Files _handle_plain_text_files(const Files& plain_text_files, models::FileTaskTypeSet file_task_types);
  virtual Files _handle_document_files(const Files& document_files, models::FileTaskTypeSet file_task_types);
  Files _handle_video_files(const Files& video_files, models::FileTaskTypeSet file_task_types);
  Files _handle_audio_files(const Files& audio_files, models::FileTaskTypeSet file_task_types);

  // The handlers' common steps: filters `file_task_types` by the configuration and hands the
  // files to _handle_files, or logs `disabled_message` when no kind is left.
  Files _handle_group(const Files& files, const models::FileTaskTypeSet& file_task_types,
                      std::string_view disabled_message, const std::vector<models::TaskType>& common_tasks);

  std::vector<models::TaskInfo> _sub_tasks;
};

}  // namespace ai_service::tasks::dispatch
