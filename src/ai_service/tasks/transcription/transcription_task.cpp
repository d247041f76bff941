/*
 * Sends the files of a task record to the transcription server in one request, then handles the
 * reply file by file: the subtitle is segmented into passages, the passages become index items,
 * and the items are written to the file's result path. Where an error arises decides its reach:
 * the request and the path lookup end the run, while segmenting and saving fail just their own
 * file. The descriptor, held by reference, supplies the generator type, result path, clock and
 * logger, so it must outlive the task.
 */
#include "ai_service/tasks/transcription/transcription_task.h"

#include "ai_service/tasks/tasks/requested_files.h"
#include "ai_service/tasks/tasks/task_abc.h"
#include "ai_service_common/config/service_settings.h"
#include "ai_service_common/record/record.h"
#include "ai_service_common/server_registry/server_type.h"
#include "ai_service_common/utils/exception_trace.h"
#include "ai_service_common/utils/file_utils.h"

#include <exception>
#include <stdexcept>
#include <utility>

namespace ai_service::tasks::transcription {

TranscriptionTaskClass::TranscriptionTaskClass(std::string_view name, models::TaskType task_type,
                                               std::string_view server_type, models::GeneratorType generator_type,
                                               tasks::ServerTaskEnvironment environment)
    : IndexContentsReader(name, task_type, server_type, environment), generator_type_(generator_type) {}

const tasks::TaskClass& TranscriptionTask::task_class() {
  static const tasks::TaskClassOf<TranscriptionTask, TranscriptionTaskClass> cls(
      class_name, models::TaskType::TRANSCRIPTION_TASK,
      ai_service_common::server_registry::ServerType::TRANSCRIPTION_SERVER, models::GeneratorType::TRANSCRIPTION);
  return cls;
}

namespace {

// Narrows the descriptor to the kind this task needs. It runs in the constructor's initialiser
// list, so a wrong class throws before a task exists.
const TranscriptionTaskClass& as_transcription_class(const tasks::TaskClass& cls) {
  const auto* transcription = dynamic_cast<const TranscriptionTaskClass*>(&cls);
  if (transcription == nullptr) {
    throw std::invalid_argument("Class " + cls.name() + " is not a transcription task class");
  }
  return *transcription;
}

}  // namespace

// The segmenter's clock and logger are read through transcription_class_, so that member must stay
// declared ahead of _transcript_segmenter: members are initialised in declaration order.
TranscriptionTask::TranscriptionTask(models::TaskInfo& task_info, const tasks::TaskClass& cls)
    : tasks::ServerTaskABC(task_info, cls),
      transcription_class_(as_transcription_class(cls)),
      _transcript_segmenter(
          SILENCE_TIME_GAP, ai_service_common::config::get_service_settings().chunk_size,
          socket_request_wrapper::ClientEnvironment{&transcription_class_.environment().get_clock(),
                                                    &transcription_class_.environment().get_logger()}) {}

models::TaskResult TranscriptionTask::_run() {
  const tasks::FileMap file_map = get_file_map();
  const auto reply = _send_task_request(tasks::app_task_request(file_map).files);

  std::vector<models::FileFailureDetail> failed;
  // Files the server lists come first in the result, ahead of those that fail below. A path that
  // is also among the results is still stored.
  for (const auto& path : reply.data.failed_files) failed.emplace_back(tasks::requested_file(file_map, path));
  for (const auto& [path, subtitle] : reply.data.results) {
    // Outside the guard: a path the request did not hold ends the task.
    const auto& file = tasks::requested_file(file_map, path);
    try {
      // Both steps sit inside the guard, so an embedding-server error is handled like a failed
      // write.
      _save_index_contents(file, _convert_to_index_contents(subtitle));
    } catch (const std::exception&) {
      transcription_class_.environment().get_logger().warning("Failed to save result.\n{}",
                                                              ai_service_common::utils::current_exception_trace());
      failed.emplace_back(file);
    }
  }
  // The run counts as a success even when files failed; the list alone tells which ones.
  return models::TaskResult{std::move(failed), true};
}

models::IndexContents TranscriptionTask::_convert_to_index_contents(
    const ai_service_common::models::Subtitle& subtitle) const {
  models::IndexContents contents;
  // The passages belong to this loop, so their text can be moved out. An empty transcript gives a
  // record without items, which is saved all the same.
  for (auto& passage : _transcript_segmenter.segment_transcript(subtitle.sentences)) {
    models::IndexContent item;
    item.content = std::move(passage.text);
    item.highlight_info = models::HighlightInfo::get_subtitle_time_span_info(passage.start, passage.end);
    item.generator_type = transcription_class_.generator_type();
    contents.contents.push_back(std::move(item));
  }
  return contents;
}

void TranscriptionTask::_save_index_contents(const managers::FileTaskWrapper& file,
                                             const models::IndexContents& index_contents) const {
  ai_service_common::utils::FileUtils::save_record_object(transcription_class_.get_result_path(file), index_contents);
}

// The reply is converted as a whole before the caller handles its first file, so a reply that does
// not convert leaves no result stored.
ai_service_common::models::TranscriptionTaskResponse TranscriptionTask::_send_task_request(
    const std::vector<std::string>& files) {
  const ai_service_common::models::AppTaskRequest request{files};
  return ai_service_common::record::from_json<ai_service_common::models::TranscriptionTaskResponse>(
      post("/task", ai_service_common::record::to_json(request)));
}

std::vector<models::TaskInfo> TranscriptionTask::get_new_subtasks() { return {}; }

}  // namespace ai_service::tasks::transcription
