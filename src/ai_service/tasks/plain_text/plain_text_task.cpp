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
#include "ai_service_common/utils/file_errors.h"
#include "ai_service_common/utils/file_utils.h"
#include "ai_service_common/utils/unicode_text.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <exception>
#include <optional>
#include <stdexcept>
#include <type_traits>
#include <utility>
#include <vector>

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
std::string& text_of(ai_service_common::models::BlockInfo& block) {
  return std::visit(
      [](auto& b) -> std::string& {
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

// Under TESSEL and ROVOZO no earlier stage parses a text file: the parsed text is made from
// the file itself in every round and left in the cache folder as "info.json". One made in an
// earlier round is never read - a cache kept with KEEP_FILE_CACHE would hand on the text
// the file had then, and a file deleted since would still be indexed - so it goes first, and
// a file that cannot be read now fails as it would without a kept cache.
ai_service_common::models::IndexContentInfo parsed_text_from_file(const fs::path& info_file,
                                                                  const managers::FileTaskWrapper& file) {
  FileUtils::delete_file(info_file);
  const auto path = file.file_path();
  if (!path) throw ai_service_common::utils::FileNotFoundError("File " + file.uuid + " has no path.");

  Json block = Json::object();
  block["block_type"] = "text";
  block["text"] = FileUtils::load_file(*path, true);
  Json parsed = Json::object();
  parsed["index_content_type"] = "plain_text";
  parsed["blocks"] = Json::array();
  parsed["blocks"].push_back(std::move(block));
  FileUtils::save_file(info_file, ai_service_common::record::dump_file_form(parsed));

  // The text moves on from the JSON value that was written: large files are not copied.
  ai_service_common::models::TextBlock text_block;
  text_block.text = std::move(parsed["blocks"][0]["text"].get_ref<std::string&>());
  ai_service_common::models::IndexContentInfo document;
  document.index_content_type = ai_service_common::models::DocumentType::PLAIN_TEXT;
  document.blocks.emplace_back(std::move(text_block));
  return document;
}

// The part of `text` from byte `begin` that goes to the segmenter in one request: at most
// `max_bytes` (at least one character), ending after the last line break in that span, else
// after its last blank, else before the character that would cross the limit. Counting
// characters part by part then gives the same positions as counting in the whole text: a
// part never ends inside a UTF-8 sequence.
std::string_view text_part(std::string_view text, std::size_t begin, std::size_t max_bytes) {
  const std::string_view rest = text.substr(begin);
  if (rest.size() <= max_bytes) return rest;
  const std::string_view span = rest.substr(0, std::max<std::size_t>(max_bytes, 1));
  for (const char* breaks : {"\n", " \t"}) {
    const auto at = span.find_last_of(breaks);
    if (at != std::string_view::npos) return span.substr(0, at + 1);
  }
  std::size_t end = span.size();
  while (end > 0 && (static_cast<unsigned char>(rest[end]) & 0xC0) == 0x80) --end;
  if (end == 0) {  // one character longer than the limit
    std::size_t pos = 0;
    ai_service_common::utils::next_code_point(rest, pos);
    end = pos;
  }
  return rest.substr(0, end);
}

// The lines of a segment joined by "\n"; the one line of a plain-text segment is moved.
std::string joined_lines(std::vector<std::string>& lines) {
  if (lines.size() == 1) return std::move(lines.front());
  return fmt::format("{}", fmt::join(lines, "\n"));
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
  auto document = parsed_text_of(file);
  if (document.blocks.size() != 1) {
    throw std::invalid_argument(fmt::format("Expected exactly 1 block in file {}, but found {}",
                                            path_for_message(file), document.blocks.size()));
  }
  FileUtils::save_record_object(task_class().get_result_path(file),
                                 _get_plain_text_index_contents(std::move(text_of(document.blocks.front()))));
}

ai_service_common::models::IndexContentInfo PlainTextTask::parsed_text_of(const managers::FileTaskWrapper& file) {
  const auto frontend = ai_service_common::config::get_service_settings().service_frontend;
  if (frontend == ServiceFrontend::QUORVA) {
    const std::string client_folder =
        ai_service::utils::quorva_file_manager::QuorvaFileManager().get_plain_text_path(models::FileTask(file));
    return _load_parsed_json_data(take_client_folder(client_folder, file) / kInfoFileName);
  }
  const fs::path info_file = file.get_file_cache_path() / kInfoFileName;
  if (frontend == ServiceFrontend::TESSEL || frontend == ServiceFrontend::ROVOZO) {
    return parsed_text_from_file(info_file, file);
  }
  return _load_parsed_json_data(info_file);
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

models::IndexContents PlainTextTask::_get_plain_text_index_contents(std::string plain_text,
                                                                   std::size_t chunk_request_bytes) {
  models::IndexContents contents;
  if (plain_text.empty()) return contents;
  const std::string& text = plain_text;
  const ai_service::utils::segmenter::text_segmenter::TextSegmenter segmenter(
      ai_service_common::config::get_service_settings().chunk_size, true);
  // Every segment's positions are looked up in one index of the text: converting each by a
  // walk from the start would cost time in the square of the text's length.
  const ai_service_common::utils::CodePointOffsets offsets(text);
  const std::int64_t length = offsets.length();

  // The text goes to the segmenter a part at a time: the chunking request and its reply hold
  // the text several times over, so one request for a large file would take many times its
  // size in memory. A part ends after a line break (else a blank, else a whole character).
  std::size_t begin = 0;
  std::int64_t begin_chars = 0;
  while (begin < text.size()) {
    const std::string_view part = text_part(text, begin, chunk_request_bytes);
    std::vector<ai_service_common::models::TextualBlockType> blocks(1);
    blocks.front().emplace<ai_service_common::models::TextBlock>().text = std::string(part);
    auto segments = segmenter.segment(blocks, false, true);
    // The segmenter counts from the first character its trim keeps.
    const std::int64_t part_start = begin_chars + ai_service::utils::segmenter::text_segmenter::block_text_start(part);
    for (auto& segment : segments) {
      if (segment.texts.empty()) continue;
      models::IndexContent& item = contents.contents.emplace_back();
      item.content = joined_lines(segment.texts);
      item.embedding_content = joined_lines(segment.embedding_texts);
      std::int64_t start = 0;
      std::int64_t end = 0;
      if (!segment.highlights.empty()) {
        const Json& highlight = segment.highlights.front();
        start = std::clamp<std::int64_t>(highlight.at("start_index").get<std::int64_t>() + part_start, 0, length);
        end = std::clamp<std::int64_t>(highlight.at("end_index").get<std::int64_t>() + part_start, 0, length);
      } else {
        end = ai_service_common::utils::code_point_length(item.content);
      }
      item.highlight_info = models::HighlightInfo::get_plain_text_highlight_info(
          Json{{"start_byte_offset", offsets.byte_offset(start)}, {"end_byte_offset", offsets.byte_offset(end)}});
      item.generator_type = models::GeneratorType::PLAIN_TEXT;
    }
    begin_chars += ai_service_common::utils::code_point_length(part);
    begin += part.size();
  }
  return contents;
}

ai_service_common::models::IndexContentInfo PlainTextTask::_load_parsed_json_data(const fs::path& json_file_path) {
  return ai_service_common::record::from_json<ai_service_common::models::IndexContentInfo>(
      FileUtils::load_provided_json_file(json_file_path, false));
}

fs::path PlainTextTask::_get_file_temp_path(const managers::FileTaskWrapper& file) {
  return file.get_file_cache_path() / kWorkFolderName;
}

std::vector<models::TaskInfo> PlainTextTask::get_new_subtasks() { return {}; }

}  // namespace ai_service::tasks::plain_text
