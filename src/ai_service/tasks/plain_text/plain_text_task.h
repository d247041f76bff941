// Reads each plain-text file of a task record from its parsed form ("info.json": one block
// holding the whole text), cuts the text into token-limited segments through the text
// segmenter and stores one index content per segment (generator "plain_text"), highlighted
// by the segment's UTF-8 byte offsets in the text {"start_byte_offset", "end_byte_offset"}.
//
// Where "info.json" comes from depends on the frontend:
// - QUORVA: the desktop client converts the file and names an output folder; the folder is
//   checked (client_folder_check), an earlier work folder of the file is removed, and the
//   folder is moved whole into <cache>/plain_text, where "info.json" is read.
// - TESSEL, ROVOZO: made in every round from the file's own text (read as UTF-8 when it is
//   valid UTF-8, else decoded from the encoding a detector guesses) and left as
//   <cache>/info.json; one from an earlier round is removed first, never read, so that a
//   kept file cache does not index an edited or deleted file with its old text.
// - ONDREL: <cache>/info.json as the content extraction left it.
//
// Every error of one file fails that file alone (UNKNOWN_ERROR, logged with its trace) and
// leaves no result file; the task itself always succeeds.
//
// Thread safety: as TaskABC (one task object per thread; the descriptor is immutable).
#pragma once

#include "ai_service/managers/file_task_wrapper.h"
#include "ai_service/models/index_content.h"
#include "ai_service/models/task_info.h"
#include "ai_service/models/task_result.h"
#include "ai_service/tasks/tasks/task_abc.h"
#include "ai_service_common/models/index_content_info.h"
#include "ai_service_common/record/json.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace ai_service::tasks::plain_text {

// The name of the parsed-text file, and of the work folder under a file's cache folder.
inline constexpr std::string_view kInfoFileName = "info.json";
inline constexpr std::string_view kWorkFolderName = "plain_text";
// The most text bytes that one chunking request of the plain-text stage carries.
inline constexpr std::size_t kChunkRequestBytes = std::size_t{1} << 20;

class PlainTextTask : public tasks::TaskABC {
 public:
  static constexpr std::string_view class_name = "PlainTextTask";
  static const tasks::TaskClass& task_class();

  explicit PlainTextTask(models::TaskInfo& task_info, const tasks::TaskClass& cls = task_class());

  // {"start_byte_offset": UTF-8 bytes of the first `start_char_index` characters (code
  // points) of `text`, "end_byte_offset": the same for `end_char_index`}; an index past the
  // end counts the whole text, one below 0 none.
  static ai_service_common::record::Json _char_index_to_byte_offset(std::string_view text,
                                                                    std::int64_t start_char_index,
                                                                    std::int64_t end_char_index);

  // The index contents of one text: none for an empty text, else one item per segment with
  // text, in segment order. The segmenter reports positions in the text trimmed of white
  // space; they are moved back onto `plain_text` before they become byte offsets. Errors of
  // the embedding server pass. The text goes to the segmenter in parts of at most
  // `chunk_request_bytes`, each ending after a line break where there is one (a segment
  // never spans two parts), so that the chunking requests and replies stay bounded in
  // memory; time grows in proportion to the text's length. Takes the text by value so that a
  // caller can hand over a large one without a copy.
  static models::IndexContents _get_plain_text_index_contents(std::string plain_text,
                                                              std::size_t chunk_request_bytes = kChunkRequestBytes);

  // The parsed document in `json_file_path`, which the desktop client or the daemon wrote:
  // read without following a link at its name, size-bounded, with raw control characters
  // allowed inside strings. Throws the reader's error (FileNotFoundError,
  // NotRegularFileError, FileTooLargeError, MalformedJsonError) or the record's
  // ValidationError.
  static ai_service_common::models::IndexContentInfo _load_parsed_json_data(const std::filesystem::path& json_file_path);

  // <cache folder of file>/plain_text.
  static std::filesystem::path _get_file_temp_path(const managers::FileTaskWrapper& file);

  // Takes the desktop client's output folder as the file's work folder: checks it
  // (client_folder_check, UnauthorizedFileWriteError when refused, nothing moved), removes an
  // existing work folder, then moves the client's folder there. Returns the work folder.
  static std::filesystem::path take_client_folder(const std::filesystem::path& client_folder,
                                                  const managers::FileTaskWrapper& file);

  std::vector<models::TaskInfo> get_new_subtasks() override;

 protected:
  models::TaskResult _run() override;

 private:
  // The parsed text of one file under the configured frontend.
  static ai_service_common::models::IndexContentInfo parsed_text_of(const managers::FileTaskWrapper& file);
  // The index contents of one file, saved at its result path.
  void process_file(const managers::FileTaskWrapper& file);
};

}  // namespace ai_service::tasks::plain_text
