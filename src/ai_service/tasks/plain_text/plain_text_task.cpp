#include "ai_service/tasks/plain_text/plain_text_task.h"

#include "ai_service/tasks/tasks/index_contents_reader.h"
#include "ai_service/tasks/tasks/task_abc.h"
#include "ai_service/utils/client_folder_check/client_folder_check.h"
#include "ai_service/utils/logger/scheduler_logger.h"
#include "ai_service/utils/quorva_file_manager/quorva_file_manager.h"
#include "ai_service/utils/segmenter/text_segmenter/text_segmenter.h"
#include "ai_service_common/config/service_settings.h"
#include "ai_service_common/models/document_blocks.h"
#include "ai_service_common/record/record.h"
#include "ai_service_common/utils/file_utils.h"
#include "ai_service_common/utils/unicode_text.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <exception>
#include <optional>
#include <stdexcept>
#include <system_error>
#include <type_traits>

namespace ai_service::tasks::plain_text {
namespace {

namespace fs = std::filesystem;
using ai_service_common::config::ServiceFrontend;
using ai_service_common::record::Json;
using ai_service_common::utils::FileUtils;

// The file's path for messages: "None" when it has none, its uuid when it cannot be had
// (a file cancelled while its round ran is no longer queued).
std::string path_for_message(const managers::FileTaskWrapper& file) {
  try {
    return file.file_path().value_or("None");
  } catch (const std::exception&) {
    return file.uuid;
  }
}

// The text of a parsed text's one block; a block without text is refused.
const std::string& text_of(const ai_service_common::models::BlockInfo& block) {
  return std::visit(
      [](const auto& b) -> const std::string& {
        if constexpr (requires { b.text; }) {
          return b.text;
        } else {
          throw std::invalid_argument("The block of type " +
                                      std::string(ai_service_common::record::enum_value(b.block_type)) +
                                      " holds no text");
        }
      },
      block);
}

// Under TESSEL and ROVOZO no earlier stage writes the parsed text: it is made from the file
// itself when it is missing. An existing one is used as it is.
void write_missing_info_file(const fs::path& info_file, const managers::FileTaskWrapper& file) {
  std::error_code error;
  if (fs::exists(fs::symlink_status(info_file, error))) return;
  const auto path = file.file_path();
  if (!path || !fs::is_regular_file(*path, error)) return;
  const Json parsed{{"index_content_type", "plain_text"},
                    {"blocks", Json::array({Json{{"block_type", "text"}, {"text", FileUtils::load_file(*path, true)}}})}};
  FileUtils::save_file(info_file, ai_service_common::record::dump_file_form(parsed));
}

}  // namespace

const tasks::TaskClass& PlainTextTask::task_class() {
  static const tasks::TaskClassOf<PlainTextTask, tasks::IndexContentsReader<tasks::TaskClass>> cls(
      class_name, models::TaskType::PLAIN_TEXT_TASK);
  return cls;
}

PlainTextTask::PlainTextTask(models::TaskInfo& task_info, const tasks::TaskClass& cls)
    : tasks::TaskABC(task_info, cls) {}

models::TaskResult PlainTextTask::_run() {
  std::vector<models::FileFailureDetail> failed;
  for (const auto& entry : task_info_.files) {
    const managers::FileTaskWrapper file(entry);
    try {
      process_file(file);
    } catch (const std::exception&) {
      ai_service::utils::logger::get_scheduler_logger().exception("Error processing file {}.", path_for_message(file));
      failed.emplace_back(file);
    }
  }
  return models::TaskResult{std::move(failed), true};
}

void PlainTextTask::process_file(const managers::FileTaskWrapper& file) {
  const auto document = _load_parsed_json_data(info_file_of(file));
  if (document.blocks.size() != 1) {
    throw std::invalid_argument(fmt::format("Expected exactly 1 block in file {}, but found {}",
                                            path_for_message(file), document.blocks.size()));
  }
  FileUtils::save_record_object(task_class().get_result_path(file),
                                 _get_plain_text_index_contents(text_of(document.blocks.front())));
}

fs::path PlainTextTask::info_file_of(const managers::FileTaskWrapper& file) {
  const auto frontend = ai_service_common::config::get_service_settings().service_frontend;
  if (frontend == ServiceFrontend::QUORVA) {
    const std::string client_folder =
        ai_service::utils::quorva_file_manager::QuorvaFileManager().get_plain_text_path(models::FileTask(file));
    return take_client_folder(client_folder, file) / kInfoFileName;
  }
  const fs::path info_file = file.get_file_cache_path() / kInfoFileName;
  if (frontend == ServiceFrontend::TESSEL || frontend == ServiceFrontend::ROVOZO) {
    write_missing_info_file(info_file, file);
  }
  return info_file;
}

fs::path PlainTextTask::take_client_folder(const fs::path& client_folder, const managers::FileTaskWrapper& file) {
  ai_service::utils::client_folder_check::check_client_folder(client_folder, kInfoFileName);
  const fs::path work_folder = _get_file_temp_path(file);
  // A kept file cache may hold the folder of an earlier round: the move would put the new
  // folder inside it and the old text would be read.
  FileUtils::delete_directory(work_folder);
  FileUtils::move(client_folder, work_folder, true);
  return work_folder;
}

Json PlainTextTask::_char_index_to_byte_offset(std::string_view text, std::int64_t start_char_index,
                                               std::int64_t end_char_index) {
  return Json{{"start_byte_offset", ai_service_common::utils::byte_offset_of(text, start_char_index)},
              {"end_byte_offset", ai_service_common::utils::byte_offset_of(text, end_char_index)}};
}

models::IndexContents PlainTextTask::_get_plain_text_index_contents(const std::string& plain_text) {
  models::IndexContents contents;
  if (plain_text.empty()) return contents;
  ai_service_common::models::TextBlock block;
  block.text = plain_text;
  const ai_service::utils::segmenter::text_segmenter::TextSegmenter segmenter(
      ai_service_common::config::get_service_settings().chunk_size, true);
  const auto segments = segmenter.segment({block}, false, true);

  // The segmenter counts from the first character its trim keeps.
  const std::int64_t trimmed = ai_service::utils::segmenter::text_segmenter::block_text_start(plain_text);
  const std::int64_t length = ai_service_common::utils::code_point_length(plain_text);
  for (const auto& segment : segments) {
    if (segment.texts.empty()) continue;
    models::IndexContent& item = contents.contents.emplace_back();
    item.content = fmt::format("{}", fmt::join(segment.texts, "\n"));
    item.embedding_content = fmt::format("{}", fmt::join(segment.embedding_texts, "\n"));
    std::int64_t start = 0;
    std::int64_t end = ai_service_common::utils::code_point_length(item.content);
    if (!segment.highlights.empty()) {
      const Json& highlight = segment.highlights.front();
      start = std::clamp<std::int64_t>(highlight.at("start_index").get<std::int64_t>() + trimmed, 0, length);
      end = std::clamp<std::int64_t>(highlight.at("end_index").get<std::int64_t>() + trimmed, 0, length);
    }
    item.highlight_info = models::HighlightInfo::get_plain_text_highlight_info(
        _char_index_to_byte_offset(plain_text, start, end));
    item.generator_type = models::GeneratorType::PLAIN_TEXT;
  }
  return contents;
}

ai_service_common::models::IndexContentInfo PlainTextTask::_load_parsed_json_data(const fs::path& json_file_path) {
  return ai_service_common::record::from_json<ai_service_common::models::IndexContentInfo>(
      FileUtils::load_json_file(json_file_path, false));
}

fs::path PlainTextTask::_get_file_temp_path(const managers::FileTaskWrapper& file) {
  return file.get_file_cache_path() / kWorkFolderName;
}

std::vector<models::TaskInfo> PlainTextTask::get_new_subtasks() { return {}; }

}  // namespace ai_service::tasks::plain_text
