// The base of every index stage: reads back what the processing classes of its task kind
// stored for each file of the record, turns every content item with text into a numbered
// entry, has the embedding server compute a vector per entry while the task-enable
// configuration allows embedding, and delivers the files' index data through the receiver
// connection, one IndexDataList per orla_id. A concrete index task only names its task type
// (its descriptor), its FileTaskType and the processing classes it reads.
//
// A run:
//   1. per file, in record order: IndexData (index uuid, sync id, the task's kind) whose
//      entries are those of each result class in turn, numbered by the item's position in
//      its class's contents (gaps where empty items are skipped; every class from 0), each
//      carrying the process flow of the file's progress for the task's kind. A file that
//      cannot be read fails alone with UNKNOWN_ERROR ("Failed to load file <path>").
//   2. every list embedded, in the order each orla_id first occurs, before any delivery; an
//      embedding failure ends the run (CommonServerError "Failed to update embedding"), so
//      nothing is delivered and the stage runner fails every file of the record.
//   3. every list delivered; a list whose delivery fails fails its files with
//      API_SET_CONTENT_FAILED and the next list goes on (when the receiver took the list
//      but for some files, sender::UndeliveredFilesError, only those fail). The run then
//      succeeds.
// Timed in the profile "IndexProfiler": "update_embedding" (the embedding phase),
// "set_content" (the delivery phase) and the metric "embedding_text_lens" (texts sent).
//
// Not instantiable on its own: only its derived classes make task objects.
//
// Thread safety: as TaskABC (one task object on the scheduler thread; the descriptor is
// immutable). All state of a run is local to it.
#pragma once

#include "ai_service/managers/file_progress_manager.h"
#include "ai_service/models/file_progress.h"
#include "ai_service/models/index_content.h"
#include "ai_service/models/index_data.h"
#include "ai_service/models/task_info.h"
#include "ai_service/models/task_result.h"
#include "ai_service/tasks/tasks/task_abc.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace ai_service::tasks::index {

// The profile of every index task's metrics.
inline constexpr std::string_view INDEX_PROFILE = "IndexProfiler";

// Cuts the entries of all files of a list, in order, into batches of `n` entries, one batch
// at a time; a batch may span files. For `n` of 0 or less every entry is in one batch. The
// batches point at the list's own entries, which must outlive the packer and not move.
class IndexDataContentPacker {
 public:
  IndexDataContentPacker(models::IndexDataList& index_data_list, std::int64_t n);

  // The next batch; empty once every entry was handed out.
  std::vector<models::IndexDataContent*> next();

 private:
  models::IndexDataList& list_;
  std::int64_t n_;
  std::size_t file_ = 0;
  std::size_t entry_ = 0;
};

class IndexTaskBase : public tasks::TaskABC {
 public:
  static constexpr std::string_view class_name = "IndexTaskBase";
  static const tasks::TaskClass& task_class();

  // The task kind this stage indexes: written into every IndexData, and the kind whose
  // progress entry gives the entries' process flow.
  virtual models::FileTaskType file_task_type() const = 0;

  // An index stage makes no follow-up records.
  std::vector<models::TaskInfo> get_new_subtasks() override;

 protected:
  // For derived classes, with their own descriptor and the classes whose results they read,
  // in the order their entries are to come (descriptors live for the process).
  IndexTaskBase(models::TaskInfo& task_info, const tasks::TaskClass& cls,
                std::vector<const tasks::TaskClass*> result_task_list);

  models::TaskResult _run() override;

  // Fills the vector of every entry of the list, in place, `embedding_batch_size` texts per
  // request, inside one reservation of the embedding server. Does nothing but log "Embedding
  // is disabled, skipping embedding update" while indexing or embedding is switched off.
  // Throws CommonServerError "Failed to update embedding" (the cause nested) when a request
  // fails or its reply holds fewer vectors than texts; errors of the settings and of the
  // reservation pass on unchanged.
  void _update_embedding(models::IndexDataList& index_data_list);

  static IndexDataContentPacker _index_data_content_packer(models::IndexDataList& index_data_list, std::int64_t n);

  // The entries of `index_contents` (see the top of this file). An item with text but
  // without a generator type cannot become an entry: std::invalid_argument.
  std::vector<models::IndexDataContent> _construct_index_data_content(const models::IndexContents& index_contents,
                                                                      const tasks::TaskClass& task_class,
                                                                      const models::FileProgress& file_progress) const;

  // Delivers one list; returns the permanent_ids of its files that were not delivered
  // (logged): none when it was delivered or is empty, those the receiver named when it took
  // the rest, else every file's.
  std::set<std::string> _post_index_data(const std::optional<std::string>& orla_id,
                                         const models::IndexDataList& index_data_list);

  managers::FileProgressManager& file_progress_manager;
  const std::vector<const tasks::TaskClass*> _result_task_list;
};

}  // namespace ai_service::tasks::index
