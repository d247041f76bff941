/*
 * Turns the stored results of a task's files into index data, adds embedding vectors and posts the
 * data to the database. _run works in three passes: it loads all files and groups them by orla_id,
 * then embeds each group, then posts each group. The passes share the grouped lists, and the
 * embedding pass writes its vectors straight into them through pointers from the packer, so the
 * lists must be complete before it starts. Load and delivery failures are collected per file,
 * whereas an embedding failure is thrown.
 */
#include "ai_service/tasks/index/index_task_base.h"

#include "ai_service/config/settings.h"
#include "ai_service/config/task_config.h"
#include "ai_service/exceptions/exceptions.h"
#include "ai_service/managers/context_manager/embedding_manager.h"
#include "ai_service/managers/database_connection_manager.h"
#include "ai_service/managers/file_task_wrapper.h"
#include "ai_service/managers/persistent_data_manager.h"
#include "ai_service/tasks/utils/task_utils.h"
#include "ai_service/utils/logger/scheduler_logger.h"
#include "ai_service/utils/sender/undelivered_files_error.h"
#include "ai_service_common/utils/profiler.h"

#include <fmt/format.h>

#include <exception>
#include <map>
#include <set>
#include <stdexcept>
#include <utility>

namespace ai_service::tasks::index {
namespace {

using ai_service_common::utils::get_profiler;
using ai_service_common::utils::record_time_and_count;
using managers::FileTaskWrapper;

ai_service_common::utils::Logger& log() {
  static ai_service_common::utils::Logger& logger = ai_service::utils::logger::get_scheduler_logger();
  return logger;
}

// Gives both forms of the id one text form, so it can serve as a map key and be compared with the
// undelivered ids; the number 42 becomes "42".
std::string permanent_id_text(const models::PermanentId& id) {
  if (const auto* text = std::get_if<std::string>(&id)) return *text;
  return std::to_string(std::get<std::int64_t>(id));
}

// The lists of one run, in the order each orla_id first occurs.
struct ListsByOrlaId {
  // A vector searched from the front, since a map would lose the order of first occurrence. Files
  // with orla_id "a", none, "a" give two lists: "a" with two files, then none with one.
  std::vector<std::pair<std::optional<std::string>, models::IndexDataList>> lists;

  // A missing orla_id and an empty one compare as different and get separate lists.
  void add(const std::optional<std::string>& orla_id, models::IndexData data) {
    for (auto& [key, list] : lists) {
      if (key == orla_id) {
        list.files.push_back(std::move(data));
        return;
      }
    }
    lists.emplace_back(orla_id, models::IndexDataList{{std::move(data)}});
  }
};

}  // namespace

// Keeps a reference to the list, which must outlive the packer and must not gain or lose entries
// while batches are in use.
IndexDataContentPacker::IndexDataContentPacker(models::IndexDataList& index_data_list, std::int64_t n)
    : list_(index_data_list), n_(n) {}

// Continues where the last call stopped and fills a batch across file borders. With n = 2 and
// files holding [a, b, c], [] and [d], the calls return {a, b}, {c, d} and then an empty batch,
// which marks the end.
std::vector<models::IndexDataContent*> IndexDataContentPacker::next() {
  std::vector<models::IndexDataContent*> batch;
  while (file_ < list_.files.size()) {
    auto& entries = list_.files[file_].content_list;
    // Also steps over files without entries, so an empty batch can only mean that the list is used
    // up.
    if (entry_ >= entries.size()) {
      ++file_;
      entry_ = 0;
      continue;
    }
    batch.push_back(&entries[entry_++]);
    // With n zero or negative there is no limit, and the first batch holds all the entries.
    if (n_ > 0 && static_cast<std::int64_t>(batch.size()) == n_) break;
  }
  return batch;
}

const tasks::TaskClass& IndexTaskBase::task_class() {
  static const tasks::TaskClass cls(class_name, models::TaskType::INDEX_TASK_BASE);
  return cls;
}

// The order of result_task_list is the order in which a file's entries are appended.
IndexTaskBase::IndexTaskBase(models::TaskInfo& task_info, const tasks::TaskClass& cls,
                             std::vector<const tasks::TaskClass*> result_task_list)
    : tasks::TaskABC(task_info, cls),
      file_progress_manager(managers::get_file_progress_manager()),
      _result_task_list(std::move(result_task_list)) {}

std::vector<models::TaskInfo> IndexTaskBase::get_new_subtasks() { return {}; }

models::TaskResult IndexTaskBase::_run() {
  std::vector<models::FileFailureDetail> failed;
  ListsByOrlaId by_orla_id;
  std::map<std::string, FileTaskWrapper> files_by_index_id;

  for (const auto& record_file : task_info_.files) {
    const FileTaskWrapper file(record_file);
    try {
      // Only fetched at this point; whether it holds anything is checked once a result class has
      // contents.
      const auto progresses = file_progress_manager.get_file_progresses(file.uuid);
      models::IndexData data;
      data.permanent_id = file.get_index_uuid();
      data.file_task_type = file_task_type();
      data.indexed_sync_id = file.sync_id();
      // Remembered so that an undelivered id can be traced back to its file. If two files share an
      // id, the later one replaces the earlier.
      files_by_index_id.insert_or_assign(permanent_id_text(data.permanent_id), file);
      for (const tasks::TaskClass* result_class : _result_task_list) {
        const models::IndexContents contents = result_class->get_index_contents(file);
        if (contents.contents.empty()) continue;
        // Looked up only here: a file without progress fails only when it has contents.
        if (!progresses) throw std::runtime_error(fmt::format("No progress record for file {}", file.uuid));
        const auto progress = progresses->task_progress_map.find(file_task_type());
        if (progress == progresses->task_progress_map.end()) {
          throw std::runtime_error(
              fmt::format("No {} progress for file {}", models::to_string(file_task_type()), file.uuid));
        }
        auto entries = _construct_index_data_content(contents, *result_class, progress->second);
        data.content_list.insert(data.content_list.end(), std::make_move_iterator(entries.begin()),
                                 std::make_move_iterator(entries.end()));
      }
      // Reached only when every result class was read without error, so a file that fails halfway
      // is not posted in part. A file without contents is still added, with an empty content list.
      by_orla_id.add(file.orla_id, std::move(data));
    } catch (const std::exception&) {
      // The line must not fail on its own: a path that cannot be read names the file by uuid.
      log().exception("Failed to load file {}", utils::file_path_for_log(file));
      failed.emplace_back(file);
    }
  }

  record_time_and_count(std::string(INDEX_PROFILE), "update_embedding", [&] {
    // Runs over all groups before the first post, so an error thrown here means that nothing has
    // been delivered yet.
    for (auto& [orla_id, list] : by_orla_id.lists) _update_embedding(list);
  });

  record_time_and_count(std::string(INDEX_PROFILE), "set_content", [&] {
    for (const auto& [orla_id, list] : by_orla_id.lists) {
      const auto undelivered = _post_index_data(orla_id, list);
      if (undelivered.empty()) continue;
      log().error("Failed to post index data");
      for (const auto& data : list.files) {
        const std::string id = permanent_id_text(data.permanent_id);
        if (!undelivered.contains(id)) continue;
        // The lookup cannot miss, because each file in a list had its id stored during loading.
        // Only these failures carry the delivery status.
        failed.emplace_back(files_by_index_id.at(id), models::FileIndexStatus::API_SET_CONTENT_FAILED);
      }
    }
  });
  log().info("Successfully posted index data");
  return models::TaskResult{std::move(failed), true};
}

// Fills in the vector of each entry in place. When embedding is switched off it returns normally,
// and the entries are then posted without new vectors.
void IndexTaskBase::_update_embedding(models::IndexDataList& index_data_list) {
  const auto config = ai_service::config::get_task_config();
  if (!config.enabled || !config.embedding.enabled) {
    log().info("Embedding is disabled, skipping embedding update");
    return;
  }
  const std::int64_t batch_size = ai_service::config::get_common_settings()->embedding_batch_size;
  auto packer = _index_data_content_packer(index_data_list, batch_size);
  managers::context_manager::EmbeddingManager embedding;
  managers::context_manager::with_context(embedding, [&](managers::context_manager::EmbeddingManager& context) {
    try {
      // The empty batch ends the loop, so a list without entries sends no request.
      for (auto batch = packer.next(); !batch.empty(); batch = packer.next()) {
        std::vector<std::string> texts;
        texts.reserve(batch.size());
        for (const auto* entry : batch) {
          const auto& embedding_content = entry->extra_info.embedding_content;
          // The separate embedding text is preferred; if it is absent or empty, the visible
          // content is embedded.
          texts.push_back(embedding_content && !embedding_content->empty() ? *embedding_content : entry->content);
        }
        get_profiler(std::string(INDEX_PROFILE))
            .record_metrics({{"embedding_text_lens", static_cast<double>(texts.size())}});
        auto reply = context.encode(texts, ai_service_common::models::TextType::PASSAGE, true);
        // Checked before any vector is given out: a short reply must not leave entries of
        // this batch without a vector, nor be read past its end.
        if (reply.embeddings.size() < texts.size()) {
          throw std::runtime_error(fmt::format("The embedding server answered {} vectors for {} texts",
                                               reply.embeddings.size(), texts.size()));
        }
        // Relies on the reply having the order of the texts: vector i belongs to entry i of the
        // batch.
        for (std::size_t i = 0; i < batch.size(); ++i) batch[i]->vector = std::move(reply.embeddings[i]);
      }
    } catch (const std::exception&) {
      log().exception("Failed to update embedding for content data");
      // The original error stays attached as the nested one, while callers see a single error
      // type.
      std::throw_with_nested(exceptions::CommonServerError("Failed to update embedding"));
    }
  });
}

IndexDataContentPacker IndexTaskBase::_index_data_content_packer(models::IndexDataList& index_data_list,
                                                                 std::int64_t n) {
  return IndexDataContentPacker(index_data_list, n);
}

// Converts one result class's contents for one file; the process flow comes from the file's
// progress and is the same for each entry.
std::vector<models::IndexDataContent> IndexTaskBase::_construct_index_data_content(
    const models::IndexContents& index_contents, const tasks::TaskClass& task_class,
    const models::FileProgress& file_progress) const {
  std::vector<models::IndexDataContent> entries;
  for (std::size_t position = 0; position < index_contents.contents.size(); ++position) {
    const auto& item = index_contents.contents[position];
    // Skipped before the producer is checked, so an empty item without a generator type is not an
    // error.
    if (item.content.empty()) continue;
    // Delivering such an item under some default producer would misreport it.
    if (!item.generator_type) {
      throw std::invalid_argument(fmt::format("Content {} of {} has no generator type", position, task_class.name()));
    }
    models::IndexDataContent& entry = entries.emplace_back();
    // The position in the source list, not among the kept entries: contents "a", "", "b" are
    // numbered 0 and 2.
    entry.content_serial_number = static_cast<std::int64_t>(position);
    entry.content = item.content;
    entry.generator_type = *item.generator_type;
    entry.generator_info.process_flow = file_progress.process_flow;
    entry.extra_info.highlight_info = item.highlight_info;
    entry.extra_info.embedding_content = item.embedding_content;
  }
  return entries;
}

// Returns the ids that were not delivered, and an empty set means success. Exceptions derived from
// std::exception end here, so one group's failure does not keep the next from being posted.
std::set<std::string> IndexTaskBase::_post_index_data(const std::optional<std::string>& orla_id,
                                                      const models::IndexDataList& index_data_list) {
  if (index_data_list.files.empty()) {
    log().info("No files to post to database");
    return {};
  }
  try {
    managers::DatabaseConnectionManager::post_files(orla_id, index_data_list);
    log().info("Posted {} files to database", index_data_list.files.size());
    return {};
  } catch (const ai_service::utils::sender::UndeliveredFilesError& error) {
    log().exception("Failed to post {} of {} files to database", error.permanent_ids().size(),
                    index_data_list.files.size());
    // The error names the files that did not arrive, so the rest of the group counts as delivered.
    return {error.permanent_ids().begin(), error.permanent_ids().end()};
  } catch (const std::exception&) {
    log().exception("Failed to post files to database");
    std::set<std::string> every;
    // Any other error does not tell which files arrived, so the whole group is reported as
    // undelivered.
    for (const auto& data : index_data_list.files) every.insert(permanent_id_text(data.permanent_id));
    return every;
  }
}

}  // namespace ai_service::tasks::index
