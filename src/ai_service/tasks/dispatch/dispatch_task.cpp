/*
 * Turns the files of one dispatch record into follow-up task records. _run copies the record's
 * files and groups them by file type; a table pairs groups with handlers, and a handler takes its
 * groups out of the grouping. Handlers drop the task kinds that the configuration disables, refuse
 * files that ask for a kind not left, and append records for the rest to _sub_tasks. What remains
 * in the grouping afterwards has no handler and becomes a failure, so leftovers can be collected
 * only after dispatching. The result carries the failures, while get_new_subtasks hands out the
 * records and is useful only after _run.
 */
#include "ai_service/tasks/dispatch/dispatch_task.h"

#include "ai_service/tasks/dispatch/dispatched_kinds.h"
#include "ai_service/exceptions/exceptions.h"
#include "ai_service/models/file_task_support.h"
#include "ai_service/tasks/tasks/task_abc.h"
#include "ai_service/tasks/utils/task_utils.h"
#include "ai_service/utils/logger/scheduler_logger.h"
#include "ai_service_common/config/service_settings.h"

#include <algorithm>
#include <iterator>
#include <stdexcept>

namespace ai_service::tasks::dispatch {
namespace {

using ai_service_common::config::ServiceFrontend;
using models::FileIndexStatus;
using models::FileTaskType;
using models::FileTypeEnum;
using models::TaskType;

ai_service_common::utils::Logger& log() {
  // The logger is looked up on the first call only; the reference is kept for the rest of the
  // process.
  static ai_service_common::utils::Logger& logger = ai_service::utils::logger::get_scheduler_logger();
  return logger;
}

ServiceFrontend service_frontend() { return ai_service_common::config::get_service_settings().service_frontend; }

// Takes `records` by value so that a temporary list can be moved through element by element
// instead of being copied.
void append(std::vector<models::TaskInfo>& to, std::vector<models::TaskInfo> records) {
  to.insert(to.end(), std::make_move_iterator(records.begin()), std::make_move_iterator(records.end()));
}

}  // namespace

// Maps a requested kind to the task types that serve it; each chain ends with its index task.
// _get_task_map reads the table with at(), so a kind that can be offered to a handler needs a row
// here, or the dispatch throws std::out_of_range.
const std::map<FileTaskType, TaskChain>& file_task_type_to_task_type() {
  static const std::map<FileTaskType, TaskChain> table = {
      {FileTaskType::IMAGE_OCR, {TaskType::OCR_TASK, TaskType::OCR_INDEX_TASK}},
      {FileTaskType::IMAGE_CAPTION, {TaskType::IMAGE_CAPTION_TASK, TaskType::IMAGE_CAPTION_INDEX_TASK}},
      {FileTaskType::DOCUMENT_TEXT, {TaskType::DOCUMENT_TEXT_MERGE_TASK, TaskType::DOCUMENT_TEXT_INDEX_TASK}},
      {FileTaskType::DOCUMENT_IMAGE_OCR,
       {TaskType::DOCUMENT_DISPATCH_IMAGE_OCR_TASK, TaskType::DOCUMENT_IMAGE_OCR_TASK,
        TaskType::DOCUMENT_IMAGE_OCR_INDEX_TASK}},
      {FileTaskType::DOCUMENT_IMAGE_CAPTION,
       {TaskType::DOCUMENT_DISPATCH_IMAGE_CAPTION_TASK, TaskType::DOCUMENT_IMAGE_CAPTION_TASK,
        TaskType::DOCUMENT_IMAGE_CAPTION_INDEX_TASK}},
      {FileTaskType::VIDEO_TRANSCRIPTION,
       {TaskType::VIDEO_TRANSCRIPTION_TASK, TaskType::VIDEO_TRANSCRIPTION_INDEX_TASK}},
      {FileTaskType::VIDEO_SCENE_CAPTION,
       {TaskType::VIDEO_SCENE_DETECT_TASK, TaskType::VIDEO_SCENE_INFO_TASK, TaskType::VIDEO_SCENE_INDEX_TASK}},
      {FileTaskType::TRANSCRIPTION, {TaskType::TRANSCRIPTION_TASK, TaskType::TRANSCRIPTION_INDEX_TASK}},
      {FileTaskType::PLAIN_TEXT, {TaskType::PLAIN_TEXT_TASK, TaskType::PLAIN_TEXT_INDEX_TASK}},
      {FileTaskType::FACE_RECOGNITION, {TaskType::FACE_RECOGNITION_TASK, TaskType::FACE_RECOGNITION_INDEX_TASK}},
  };
  return table;
}

const tasks::TaskClass& DispatchTask::task_class() {
  // Built on the first call and shared from then on; C++ makes the initialisation of a local
  // static thread-safe.
  static const tasks::TaskClassOf<DispatchTask, tasks::TaskClass> cls(class_name, TaskType::DISPATCH_TASK);
  return cls;
}

DispatchTask::DispatchTask(models::TaskInfo& task_info, const tasks::TaskClass& cls) : tasks::TaskABC(task_info, cls) {}

// Both office families share one handler, which is why a handler row holds a set of file types and
// not a single one.
std::set<FileTypeEnum> DispatchTask::_get_document_handler_file_types() const {
  return {FileTypeEnum::MS_OFFICE, FileTypeEnum::OPEN_OFFICE};
}

// Keeps the handlers that the current frontend has a use for. One supported type is enough to keep
// a row with all its types. Files of a dropped row stay in the grouping and later fail as
// UNSUPPORTED_FORMAT.
std::vector<DispatchTask::HandlerRow> DispatchTask::_get_supported_file_types() const {
  const std::vector<HandlerRow> table = {
      {&DispatchTask::_handle_image_files, {FileTypeEnum::IMAGE}},
      {&DispatchTask::_handle_document_files, _get_document_handler_file_types()},
      {&DispatchTask::_handle_plain_text_files, {FileTypeEnum::PLAIN_TEXT}},
      {&DispatchTask::_handle_video_files, {FileTypeEnum::VIDEO}},
      {&DispatchTask::_handle_audio_files, {FileTypeEnum::AUDIO}},
  };
  const auto supported = models::get_support_filetypes_by_frontend(service_frontend());
  std::vector<HandlerRow> kept;
  for (const auto& row : table) {
    const bool served = std::any_of(row.file_types.begin(), row.file_types.end(),
                                    [&](FileTypeEnum kind) { return supported.contains(kind); });
    if (served) kept.push_back(row);
  }
  return kept;
}

// Groups appear in the order in which their type is first seen, and files keep their input order
// inside a group. For the types IMAGE, MS_OFFICE, OPEN_OFFICE, IMAGE the result is IMAGE with
// positions 0 and 3, MS_OFFICE with 1 and OPEN_OFFICE with 2. A file whose type cannot be found
// becomes a failure and does not stop the others.
std::pair<DispatchTask::Grouping, DispatchTask::Failures> DispatchTask::_group_files(const Files& files) const {
  Grouping grouping;
  Failures failures;
  for (std::size_t position = 0; position < files.size(); ++position) {
    const auto& file = files[position];
    FileTypeEnum kind;
    try {
      kind = file.get_file_type();
    } catch (const exceptions::FileIndexError& error) {
      log().warning("Failed to get file type for file {}\n{}", file.uuid, error.what());
      // A FileIndexError brings its own status, which is passed on; other exceptions carry none
      // and fall back to UNSUPPORTED_FORMAT below.
      failures.emplace_back(file, error.error_code());
      continue;
    } catch (const std::exception&) {
      log().exception("Failed to get file type for file {}", file.uuid);
      failures.emplace_back(file, FileIndexStatus::UNSUPPORTED_FORMAT);
      continue;
    }
    auto group = std::find_if(grouping.begin(), grouping.end(), [&](const auto& entry) { return entry.first == kind; });
    if (group == grouping.end()) {
      grouping.emplace_back(kind, std::vector<GroupedFile>{});
      // emplace_back may have moved the storage, so the iterator is taken anew.
      group = std::prev(grouping.end());
    }
    group->second.push_back(GroupedFile{position, file});
  }
  return {std::move(grouping), std::move(failures)};
}

// Expects the grouping after _dispatch_files_by_type has erased the groups it handed out; called
// earlier, it would fail files that do have a handler.
DispatchTask::Failures DispatchTask::_handle_leftover_files(const Grouping& grouping) {
  Failures failures;
  for (const auto& [kind, files] : grouping) {
    for (const auto& grouped : files) failures.emplace_back(grouped.file, FileIndexStatus::UNSUPPORTED_FORMAT);
  }
  return failures;
}

DispatchTask::Failures DispatchTask::_handle_invalid_files(const Files& invalid_files) {
  Failures failures;
  for (const auto& file : invalid_files) failures.emplace_back(file, FileIndexStatus::INVALID_TASK_TYPE);
  return failures;
}

void DispatchTask::_mark_failed_as_unknown(Failures& failed_files) {
  // The progress store records one (file, task kind) pair per failure.
  for (auto& failure : failed_files) {
    // A failure with two kinds, say IMAGE_OCR and IMAGE_CAPTION, or with none at all ends up with
    // UNKNOWN_TASK_TYPE alone; one with a single kind keeps it.
    if (failure.file.tasks.size() != 1) failure.file.tasks = {FileTaskType::UNKNOWN_TASK_TYPE};
  }
}

models::TaskResult DispatchTask::_run() {
  // The record holds each file once already.
  Files files;
  for (const auto& file : task_info_.files) files.emplace_back(file);
  // The flag is true even when files failed: failures are reported file by file in the list, not
  // as a failure of the dispatch.
  return models::TaskResult{_handle_file_dispatch(files), true};
}

DispatchTask::Failures DispatchTask::_handle_file_dispatch(const Files& files) {
  auto [grouping, failures] = _group_files(files);
  const Files invalid = _dispatch_files_by_type(grouping);
  for (auto& failure : _handle_leftover_files(grouping)) failures.push_back(std::move(failure));
  for (auto& failure : _handle_invalid_files(invalid)) failures.push_back(std::move(failure));
  _mark_failed_as_unknown(failures);
  // `failures` is a structured binding, which a plain return would copy; the move has to be
  // spelled out.
  return std::move(failures);
}

// Runs the handlers in table order and returns the files they refused. A handler is called even
// when no file of its types is present; it then adds no records but may still log skipped kinds.
DispatchTask::Files DispatchTask::_dispatch_files_by_type(Grouping& grouping) {
  const auto& support = models::file_type_to_file_task_types();
  Files refused;
  for (const auto& row : _get_supported_file_types()) {
    models::FileTaskTypeSet offered;
    std::vector<GroupedFile> taken;
    for (const FileTypeEnum kind : row.file_types) {
      // The kinds of all the row's types are merged before looking for files, so an office file is
      // offered the kinds of both families.
      if (const auto it = support.find(kind); it != support.end()) {
        offered.insert(it->second.file_task_types.begin(), it->second.file_task_types.end());
      }
      const auto group =
          std::find_if(grouping.begin(), grouping.end(), [&](const auto& entry) { return entry.first == kind; });
      if (group == grouping.end()) continue;
      // With MS_OFFICE at positions 1 and 4 and OPEN_OFFICE at 2, `taken` reads 1, 4, 2 here and
      // 1, 2, 4 after the sort.
      taken.insert(taken.end(), group->second.begin(), group->second.end());
      // Erasing marks the files as handled, so they reach neither a later row nor the leftovers.
      grouping.erase(group);
    }
    // A handler of several file kinds still sees its files in the dispatched order.
    std::stable_sort(taken.begin(), taken.end(), [](const auto& a, const auto& b) { return a.position < b.position; });
    Files handler_files;
    for (auto& grouped : taken) handler_files.push_back(std::move(grouped.file));
    for (auto& file : (this->*row.handler)(handler_files, std::move(offered))) refused.push_back(std::move(file));
  }
  return refused;
}

// Makes records from copies of the files that carry at most one kind each. With `file_task_type`
// set, files that ask only for other kinds are skipped, and a file that asks for nothing in
// particular takes part in any kind. Without it, a copy gets the first kind its file asked for, or
// else the default.
std::vector<models::TaskInfo> DispatchTask::_get_sub_tasks(const Files& files,
                                                           std::optional<FileTaskType> file_task_type,
                                                           const TaskChain& task_types,
                                                           std::optional<FileTaskType> default_file_task_type) const {
  Files copies;
  for (const auto& file : files) {
    if (!file.tasks.empty() && file_task_type && !file.tasks.contains(*file_task_type)) continue;
    managers::FileTaskWrapper copy = file;
    std::optional<FileTaskType> kind = file_task_type;
    if (!kind && !copy.tasks.empty()) kind = *copy.tasks.begin();
    if (!kind) kind = default_file_task_type;
    copy.tasks.clear();
    if (kind) copy.tasks.insert(*kind);
    copies.push_back(std::move(copy));
  }
  return utils::create_tasks_from_file_task_wrappers(copies, task_types);
}

// One kind outside the map refuses the whole file. If only DOCUMENT_TEXT is left, a file asking
// for DOCUMENT_TEXT and DOCUMENT_IMAGE_OCR gets no text task either: it fails as
// INVALID_TASK_TYPE, and having two kinds it is recorded under UNKNOWN_TASK_TYPE. A file with no
// kinds passes, since all_of is true for an empty range.
std::pair<DispatchTask::Files, DispatchTask::Files> DispatchTask::_filter_valid_files(const Files& files,
                                                                                      const TaskMap& valid_task_types) {
  Files valid;
  Files invalid;
  for (const auto& file : files) {
    const bool all_kept = std::all_of(file.tasks.begin(), file.tasks.end(),
                                      [&](FileTaskType kind) { return valid_task_types.contains(kind); });
    (all_kept ? valid : invalid).push_back(file);
  }
  return {std::move(valid), std::move(invalid)};
}

DispatchTask::Files DispatchTask::_handle_files(const Files& files, const TaskMap& task_map,
                                                const std::vector<TaskType>& common_tasks) {
  // The first entry of the map serves as the default kind below, so the map must not be empty;
  // _handle_group returns before calling with an empty one.
  if (task_map.empty()) throw std::invalid_argument("task_map is empty");
  auto [valid, invalid] = _filter_valid_files(files, task_map);
  if (valid.empty()) return std::move(invalid);
  if (!common_tasks.empty()) {
    // One conversion record per file, whatever number of kinds it asked.
    append(_sub_tasks, _get_sub_tasks(valid, std::nullopt, common_tasks, task_map.begin()->first));
  }
  // Chains follow the common records, in the map's key order. A file that asks for two kinds is
  // copied into two chains, one kind in each.
  for (const auto& [kind, chain] : task_map) append(_sub_tasks, _get_sub_tasks(valid, kind, chain));
  return std::move(invalid);
}

models::FileTaskSet<> DispatchTask::_update_file_progress_and_filter_error_files() { return task_info_.files; }

DispatchTask::TaskMap DispatchTask::_get_task_map(const models::FileTaskTypeSet& file_task_types) const {
  TaskMap task_map;
  for (const FileTaskType kind : file_task_types) task_map[kind] = file_task_type_to_task_type().at(kind);
  return task_map;
}

models::FileTaskTypeSet DispatchTask::_filter_tasks_by_config(const models::FileTaskTypeSet& file_task_types) const {
  // Read once per call, so that the kinds of one handler are judged by the same settings.
  const config::TaskEnableConfig config = config::get_task_config();
  models::FileTaskTypeSet kept;
  for (const FileTaskType kind : file_task_types) {
    if (_should_include_task(kind, config)) {
      kept.insert(kind);
    } else {
      _log_task_skip_reason(kind);
    }
  }
  return kept;
}

bool DispatchTask::_should_include_task(FileTaskType task_type, const config::TaskEnableConfig& config) const {
  return task_kind_enabled(task_type, config);
}

bool DispatchTask::_is_ocr_task(FileTaskType task_type) const {
  return task_type == FileTaskType::IMAGE_OCR || task_type == FileTaskType::DOCUMENT_IMAGE_OCR;
}

bool DispatchTask::_is_image_caption_task(FileTaskType task_type) const {
  return task_type == FileTaskType::IMAGE_CAPTION || task_type == FileTaskType::DOCUMENT_IMAGE_CAPTION;
}

bool DispatchTask::_is_transcription_task(FileTaskType task_type) const {
  return task_type == FileTaskType::TRANSCRIPTION || task_type == FileTaskType::VIDEO_TRANSCRIPTION;
}

bool DispatchTask::_is_embedding_task(FileTaskType task_type) const {
  return task_type == FileTaskType::DOCUMENT_TEXT || task_type == FileTaskType::PLAIN_TEXT;
}

// Only words the log line; task_kind_enabled makes the decision, so a change of its rules needs a
// matching change here. Kinds without a reason below, such as FACE_RECOGNITION, are skipped
// silently.
void DispatchTask::_log_task_skip_reason(FileTaskType task_type) const {
  std::string_view reason;
  if (_is_ocr_task(task_type)) {
    reason = " due to ocr disabled";
  } else if (_is_image_caption_task(task_type)) {
    reason = " due to image_caption disabled";
  } else if (_is_transcription_task(task_type)) {
    reason = " due to stt disabled";
  } else if (_is_embedding_task(task_type)) {
    reason = " due to embedding disabled";
  } else if (task_type == FileTaskType::VIDEO_SCENE_CAPTION) {
    reason = " due to both ocr and image_caption disabled";
  } else {
    return;
  }
  log().info("Skipping {}{}", models::to_string(task_type), reason);
}

DispatchTask::Files DispatchTask::_handle_group(const Files& files, const models::FileTaskTypeSet& file_task_types,
                                                std::string_view disabled_message,
                                                const std::vector<TaskType>& common_tasks) {
  const auto kept = _filter_tasks_by_config(file_task_types);
  // With no kind left, the files get neither records nor failures. This differs from a partly
  // disabled group, where a file asking for a disabled kind is refused.
  if (kept.empty()) {
    log().info("{}", disabled_message);
    return {};
  }
  return _handle_files(files, _get_task_map(kept), common_tasks);
}

DispatchTask::Files DispatchTask::_handle_image_files(const Files& image_files,
                                                      models::FileTaskTypeSet file_task_types) {
  const bool quorva = service_frontend() == ServiceFrontend::QUORVA;
  // Added before the configuration filter, so face recognition can still be switched off. The set
  // is a by-value parameter, which leaves the caller's table untouched.
  if (quorva) file_task_types.insert(FileTaskType::FACE_RECOGNITION);
  const std::vector<TaskType> common_tasks =
      quorva ? std::vector<TaskType>{TaskType::IMAGE_CONVERT_TASK} : std::vector<TaskType>{};
  return _handle_group(image_files, file_task_types, "All image tasks are disabled by configuration", common_tasks);
}

DispatchTask::Files DispatchTask::_handle_plain_text_files(const Files& plain_text_files,
                                                           models::FileTaskTypeSet file_task_types) {
  return _handle_group(plain_text_files, file_task_types, "Plain text tasks are disabled by configuration", {});
}

DispatchTask::Files DispatchTask::_handle_document_files(const Files& document_files,
                                                         models::FileTaskTypeSet file_task_types) {
  // The conversion is a common task: a document gets it once, ahead of the chains for text, OCR
  // and captions.
  return _handle_group(document_files, file_task_types, "All document tasks are disabled by configuration",
                       {TaskType::DOCUMENT_CONVERT_TASK});
}

DispatchTask::Files DispatchTask::_handle_video_files(const Files& video_files,
                                                      models::FileTaskTypeSet file_task_types) {
  return _handle_group(video_files, file_task_types, "All video tasks are disabled by configuration", {});
}

DispatchTask::Files DispatchTask::_handle_audio_files(const Files& audio_files,
                                                      models::FileTaskTypeSet file_task_types) {
  return _handle_group(audio_files, file_task_types, "All audio tasks are disabled by configuration", {});
}

// Returns a copy, so repeated calls give the same records until another run appends more.
std::vector<models::TaskInfo> DispatchTask::get_new_subtasks() { return _sub_tasks; }

}  // namespace ai_service::tasks::dispatch
