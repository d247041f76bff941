// The first stage of a round under the ONDREL frontend: has the Ondrel daemon extract each
// file of the round into the file's cache folder, then dispatches the extracted files as
// DispatchTask does.
//
// Per file, one after another: POST "/v1/files/extract" over the daemon's Unix-domain
// socket with {"id", "type", "payload"}, the reply (a tar archive, any compression) written
// to "output.tar.gz" in the cache folder, unpacked there (utils/archive) and always deleted;
// then the parsed document "info.json" is read. Office content (a document kind) gets the
// path "<uuid>.<type>", so that `type` decides its file kind, and its parsed document is
// stored, image paths made absolute, where the document stages read it (the result path of
// DocumentBaseTask); raw content (one raw-file block) gets the absolute path of the unpacked
// file, so that the file's own extension decides its kind. Content of neither form keeps its
// path and fails in the dispatch as UNSUPPORTED_FORMAT.
//
// A relative path that the parsed document names must stay inside the file's cache folder
// (symbolic links followed); absolute paths are taken as given. A stale "info.json" of an
// earlier extraction is removed before the download.
//
// What the daemon sends is bounded: neither the download of an archive nor its unpacking
// goes past `archive_limits` (by default both keep 1 GiB free on the cache folder's disk;
// past that the file fails, and the archive and what it wrote are removed), and "info.json"
// is read only as a regular file, never through a link, and only up to
// `max_content_info_bytes`: a larger one is refused before a byte of it is read.
//
// Failures, per file, in record order, before the dispatch's own: an extraction error
// (KestrovaContentExtractionError: download, unpacking, "info.json", a raw block beside
// others, a path leading out) is ONDREL_EXTRACT_FAILED and logged as
// "Failed to extract file <uuid>: <message>"; any other error is UNKNOWN_ERROR, unlogged.
// An extraction failure keeps the file's task kinds; the progress store records it under
// each of them (under UNKNOWN_TASK_TYPE when the file asked none).
//
// Documents pass no conversion stage, images neither the conversion nor face recognition,
// whatever the frontend; the document handler takes MS_OFFICE and KESTROVA_OFFICE.
//
// Thread safety: as TaskABC (one task object on the scheduler thread). The daemon's address
// is per object; nothing else is shared.
#pragma once

#include "ai_service/managers/file_task_wrapper.h"
#include "ai_service/models/task_info.h"
#include "ai_service/models/task_result.h"
#include "ai_service/tasks/dispatch/dispatch_task.h"
#include "ai_service/utils/archive/tar_extractor.h"
#include "ai_service_common/models/index_content_info.h"

#include <cstdint>
#include <filesystem>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace ai_service::tasks::dispatch {

class KestrovaContentExtractAndDispatchTask : public DispatchTask {
 public:
  static constexpr std::string_view class_name = "KestrovaContentExtractAndDispatchTask";
  static constexpr std::string_view kUnixSocketPath = "/run/ondrel/semantic_searchd.sock";
  static constexpr std::string_view kExtractContentApiEndpoint = "/v1/files/extract";
  static constexpr int kExtractTimeoutSeconds = 180;
  // Far above any real parsed document (its text and block list), far below what would
  // strain the service's memory once parsed.
  static constexpr std::uintmax_t kMaxContentInfoBytes = std::uintmax_t{64} << 20;
  static const tasks::TaskClass& task_class();

  explicit KestrovaContentExtractAndDispatchTask(models::TaskInfo& task_info,
                                                 const tasks::TaskClass& cls = task_class());

  // The records made by the dispatch of the extracted files.
  std::vector<models::TaskInfo> get_new_subtasks() override;

  // The daemon's address. Fixed in the service; tests point it at their own socket.
  std::string unix_socket_path{kUnixSocketPath};
  std::string extract_content_api_endpoint{kExtractContentApiEndpoint};
  // The bounds of what the daemon's files may take; tests make them small.
  ai_service::utils::archive::ExtractionLimits archive_limits;
  std::uintmax_t max_content_info_bytes = kMaxContentInfoBytes;

 protected:
  using Contents = ai_service_common::models::IndexContentInfo;

  // MS_OFFICE and KESTROVA_OFFICE.
  std::set<models::FileTypeEnum> _get_document_handler_file_types() const override;

  // Extracts every file of the record, then dispatches those extracted; success always,
  // with the extraction failures first.
  models::TaskResult _run() override;
  // Extracts one file, sets its path by its content and adds it to `files_to_dispatch`
  // (only when every step succeeded).
  void _handle_file(const managers::FileTaskWrapper& file, Files& files_to_dispatch);

  // Office content first, then raw content; otherwise nothing changes.
  void _update_file_path_based_on_type(const managers::FileTaskWrapper& file, Contents kestrova_content_info);
  // Whether the document kind is one of PDF, DOCUMENT, SLIDES, SPREADSHEET, PLAIN_TEXT.
  static bool _is_office_file(const Contents& kestrova_content_info);
  // Whether the only block is a raw-file block. KestrovaContentExtractionError "Raw file
  // should have exactly one block" (file uuid "unknown") for a raw-file block beside others.
  static bool _is_raw_file(const Contents& kestrova_content_info);
  // The file's path: the raw file in the cache folder, absolute, links resolved.
  void _update_raw_file_path(const managers::FileTaskWrapper& file, const Contents& kestrova_content_info);
  // The file's path "<uuid>.<type>" (std::invalid_argument without a type); the image paths
  // made absolute; the document stored at DocumentBaseTask's result path.
  void _update_office_file_path(const managers::FileTaskWrapper& file, Contents kestrova_content_info);

  // The whole extraction of one file into its cache folder (created when missing): the
  // download, the unpacking, the archive deleted in every case. Their failures become
  // KestrovaContentExtractionError "Failed to extract file <uuid>: <error>".
  void _extract_file(const managers::FileTaskWrapper& file);
  // POST of the file's id, type and payload; the reply body (status outside 400-599) written
  // byte for byte to `output_path`. A failed exchange is KestrovaContentExtractionError
  // "Failed to download file content from Ondrel File Content Extraction API (unix socket):
  // <error>"; a failed write is the file system's error, and so is (ENOSPC) a body that would
  // leave less than `archive_limits.keep_free_bytes` free on the disk. Counted when it succeeds.
  void _download_file_from_api(const managers::FileTaskWrapper& file, const std::filesystem::path& output_path,
                               int timeout);
  // KestrovaContentExtractionError "Failed to extract tar archive <path>: <error>" for the
  // archive or a refused member, "Unexpected error while extracting tar archive <path>:
  // <error>" for anything else. Counted when it succeeds.
  void _extract_compressed_file(const std::filesystem::path& compressed_path, const std::filesystem::path& output_dir,
                                const managers::FileTaskWrapper& file);
  // "info.json" of the cache folder. KestrovaContentExtractionError "Failed to parse Kestrova
  // content info from <path>: <error>" when it is missing, a link, not a regular file,
  // larger than `max_content_info_bytes` or invalid.
  Contents _load_kestrova_content_info(const managers::FileTaskWrapper& file);

  // The dispatch's handlers, without a conversion stage (and images without faces).
  Files _handle_document_files(const Files& document_files, models::FileTaskTypeSet file_task_types) override;
  Files _handle_image_files(const Files& image_files, models::FileTaskTypeSet file_task_types) override;
};

}  // namespace ai_service::tasks::dispatch
