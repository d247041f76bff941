// Transcribes each audio file through the transcription server and stores its transcript as
// index contents: the timed sentences regrouped by the transcript segmenter into passages,
// each located by its time span ("subtitle_time_span", seconds as the server gave them).
//
// The class-level facts that differ between the audio and the video form live on the
// descriptor (TranscriptionTaskClass): the task type, which names the result file, the
// server, and the generator type of every item. VideoTranscriptionTask is this same code
// under its own descriptor.
//
// A run sends the paths of all files of the record in one "/task" request. A file that the
// server lists as failed, and a file whose transcript cannot be segmented or stored, is
// reported with UNKNOWN_ERROR while the others go on; a reply that names a path the request
// did not hold ends the task (std::out_of_range), as does a failed request or reply.
//
// Thread safety: as TaskABC (one task object per thread; the descriptor is immutable).
#pragma once

#include "ai_service/managers/file_task_wrapper.h"
#include "ai_service/models/index_content.h"
#include "ai_service/models/task_info.h"
#include "ai_service/models/task_result.h"
#include "ai_service/tasks/tasks/index_contents_reader.h"
#include "ai_service/tasks/tasks/server_task_abc.h"
#include "ai_service/tasks/transcription/transcript_segmenter.h"
#include "ai_service_common/models/transcription.h"

#include <string>
#include <string_view>
#include <vector>

namespace ai_service::tasks::transcription {

// The class kind of the transcription tasks: a server task class whose result file is an
// IndexContents record, with the generator type its items carry.
class TranscriptionTaskClass : public tasks::IndexContentsReader<tasks::ServerTaskClass> {
 public:
  TranscriptionTaskClass(std::string_view name, models::TaskType task_type, std::string_view server_type,
                         models::GeneratorType generator_type, tasks::ServerTaskEnvironment environment = {});

  models::GeneratorType generator_type() const noexcept { return generator_type_; }

 private:
  models::GeneratorType generator_type_;
};

class TranscriptionTask : public tasks::ServerTaskABC {
 public:
  static constexpr std::string_view class_name = "TranscriptionTask";
  static const tasks::TaskClass& task_class();

  // `cls` must be a TranscriptionTaskClass (std::invalid_argument otherwise). The segmenter
  // takes the chunk_size setting as its token limit.
  explicit TranscriptionTask(models::TaskInfo& task_info, const tasks::TaskClass& cls = task_class());

  std::vector<models::TaskInfo> get_new_subtasks() override;

 protected:
  models::TaskResult _run() override;

  // The passages of `subtitle`, one item each, in order, none dropped.
  models::IndexContents _convert_to_index_contents(const ai_service_common::models::Subtitle& subtitle) const;
  // Writes `index_contents` at this task's result path for `file`; a failed write throws.
  void _save_index_contents(const managers::FileTaskWrapper& file, const models::IndexContents& index_contents) const;
  // POST "/task" {"files": files}, the reply validated.
  ai_service_common::models::TranscriptionTaskResponse _send_task_request(const std::vector<std::string>& files);

 private:
  const TranscriptionTaskClass& transcription_class_;
  TranscriptSegmenter _transcript_segmenter;
};

}  // namespace ai_service::tasks::transcription
