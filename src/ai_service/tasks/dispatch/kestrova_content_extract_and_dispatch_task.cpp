/*
 * Fetches the content of each file from a local daemon as a tar archive, unpacks it in the file's
 * cache folder and hands the file on to the dispatch. For one file the steps are strictly ordered:
 * download, unpack, read the parsed document, then set the file's path, because the dispatch picks
 * the file kind from that path. ReplyFile streams the reply to disk and stops when space runs
 * short. Errors of the download, the unpacking and the parsing are nested into one extraction
 * error, which _run turns into a failure of that file alone.
 */
#include "ai_service/tasks/dispatch/kestrova_content_extract_and_dispatch_task.h"

#include "ai_service/exceptions/exceptions.h"
#include "ai_service/socket_request_wrapper/http_errors.h"
#include "ai_service/tasks/document/document_base_task.h"
#include "ai_service/tasks/tasks/task_abc.h"
#include "ai_service/utils/archive/tar_extractor.h"
#include "ai_service/utils/logger/scheduler_logger.h"
#include "ai_service_common/record/json.h"
#include "ai_service_common/record/record.h"
#include "ai_service_common/utils/file_errors.h"
#include "ai_service_common/utils/file_utils.h"
#include "ai_service_common/utils/folders.h"
#include "ai_service_common/utils/profiler.h"
#include "ai_service_common/utils/text_encoding.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <httplib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <exception>
#include <optional>
#include <stdexcept>
#include <system_error>
#include <utility>

namespace ai_service::tasks::dispatch {
namespace {

namespace fs = std::filesystem;
using ai_service_common::models::DocumentBlockType;
using ai_service_common::models::DocumentType;
using ai_service_common::record::Json;
using ai_service_common::utils::FileUtils;
using exceptions::KestrovaContentExtractionError;
using models::FileIndexStatus;
using models::FileTypeEnum;

constexpr std::string_view kArchiveName = "output.tar.gz";
constexpr std::string_view kContentInfoName = "info.json";
constexpr std::string_view kDownloadFailed =
    "Failed to download file content from Ondrel File Content Extraction API (unix socket): ";

// Raises KestrovaContentExtractionError(message) with the error being handled as its cause.
// Call from a handler only.
[[noreturn]] void raise_extraction_error(std::string message, const std::string& file_uuid) {
  std::throw_with_nested(KestrovaContentExtractionError(std::move(message), file_uuid));
}

// Raises `cause` and, from its handler, the extraction error "<prefix><cause>".
template <class Cause>
[[noreturn]] void raise_caused_by(const Cause& cause, std::string_view prefix, const std::string& file_uuid) {
  try {
    // Thrown only to be caught at once: this makes `cause` the exception being handled, which
    // raise_extraction_error needs in order to nest it.
    throw cause;
  } catch (const Cause&) {
    raise_extraction_error(fmt::format("{}{}", prefix, cause.what()), file_uuid);
  }
}

// How often the free space is looked at while a reply is written.
constexpr std::size_t kSpaceCheckBytes = 1 << 20;

// The reply body's file, written as the body streams in (a raw video may not fit in
// memory). Opened anew (replacing a file of that name, never through a link), closed
// checked. Written only while its disk keeps `keep_free_bytes` free (0: the file system's
// own refusal is the only bound): looked at before the first write and after each further
// MiB, each time for the MiB to come as well.
class ReplyFile {
 public:
  ReplyFile(const fs::path& path, std::uintmax_t keep_free_bytes) : path_(path), keep_free_bytes_(keep_free_bytes) {
    // O_NOFOLLOW concerns the last path component only; links in the parent folders are still
    // followed. The mode 0600 applies when the file is created, while an existing file is emptied
    // and keeps its mode.
    fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd_ < 0) fail("Cannot open");
  }
  ~ReplyFile() {
    // Reached with an open descriptor only when close() was not called, as after a failed write.
    // The result is ignored because a destructor has no good way to report it.
    if (fd_ >= 0) ::close(fd_);
  }
  ReplyFile(const ReplyFile&) = delete;
  ReplyFile& operator=(const ReplyFile&) = delete;

  void write(const char* data, std::size_t size) {
    // With pieces of 16 KiB the first write checks the space, the next 63 bring the count to
    // exactly 1 MiB without a check, and the 65th would pass it, so it checks again and the count
    // restarts at 16 KiB.
    if (keep_free_bytes_ > 0 && (unchecked_bytes_ == 0 || unchecked_bytes_ + size > kSpaceCheckBytes)) {
      check_free_space(size);
      unchecked_bytes_ = 0;
    }
    unchecked_bytes_ += size;
    while (size > 0) {
      // write may take fewer bytes than asked, so the loop moves on by what was taken. A call
      // interrupted by a signal before it wrote anything is repeated.
      const ssize_t written = ::write(fd_, data, size);
      if (written < 0) {
        if (errno == EINTR) continue;
        fail("Cannot write");
      }
      data += written;
      size -= static_cast<std::size_t>(written);
    }
  }
  void close() {
    // The member is cleared before the call, so the destructor does not close the same number
    // again, even when this close fails; by then the number could belong to another open file. The
    // result matters because some file systems report a failed write only at close.
    const int fd = std::exchange(fd_, -1);
    if (::close(fd) != 0) fail("Cannot write");
  }

 private:
  [[noreturn]] void fail(std::string_view what) const {
    // errno is read here, so nothing that could change it may stand between the failing call and
    // fail().
    throw std::system_error(errno, std::generic_category(), fmt::format("{} {}", what, path_.string()));
  }

  void check_free_space(std::size_t size) const {
    struct statvfs disk {};
    if (::fstatvfs(fd_, &disk) != 0) fail("Cannot inspect the file system of");
    // f_bavail counts the blocks open to unprivileged users, in units of f_frsize: 262144 blocks
    // of 4096 bytes are 1 GiB.
    const std::uintmax_t available = static_cast<std::uintmax_t>(disk.f_bavail) * disk.f_frsize;
    const std::uintmax_t wanted = std::max<std::uintmax_t>(size, kSpaceCheckBytes);
    // The first test keeps the unsigned subtraction from wrapping round to a huge number. With
    // 1073741824 bytes to keep and 1074000000 available, 258176 may still be used; that is below
    // the 1048576 wanted, so the write is refused.
    if (available < keep_free_bytes_ || wanted > available - keep_free_bytes_) {
      throw std::system_error(ENOSPC, std::generic_category(),
                              fmt::format("Writing {} would leave less than {} bytes free on its disk", path_.string(),
                                          keep_free_bytes_));
    }
  }

  fs::path path_;
  std::uintmax_t keep_free_bytes_;
  std::size_t unchecked_bytes_ = 0;  // written since the free space was last looked at
  int fd_ = -1;
};

// Statuses outside this range, redirects included, count as a reply whose body is kept.
bool is_failure_status(int status) { return status >= 400 && status <= 599; }

// "http+unix://%2Frun%2F...sock/v1/files/extract": the request as error texts name it.
std::string request_url(const std::string& socket_path, const std::string& endpoint) {
  std::string escaped;
  for (const char c : socket_path) escaped += c == '/' ? std::string("%2F") : std::string(1, c);
  return "http+unix://" + escaped + endpoint;
}

// The absolute path, links resolved, of a path that the parsed document of `file` names
// relative to the cache folder. A relative path must not lead out of it; an absolute one is
// taken as given.
std::string content_path(const managers::FileTaskWrapper& file, const fs::path& cache_dir, const std::string& named) {
  // Resolved before the check, so that ".." and links count by where they lead: "images/../a.png"
  // stays inside, "../other/a.png" does not. The cache folder is resolved as well, since it may
  // itself lie behind a link and the two paths would then not compare.
  const fs::path resolved = ai_service_common::utils::resolve_path(FileUtils::concat_paths(cache_dir, named));
  if (fs::path(named).is_relative() &&
      !ai_service_common::utils::is_within(resolved, ai_service_common::utils::resolve_path(cache_dir))) {
    throw KestrovaContentExtractionError(
        fmt::format("Path {} in {} leads outside the file's cache folder", named, kContentInfoName), file.uuid);
  }
  return resolved.string();
}

}  // namespace

const tasks::TaskClass& KestrovaContentExtractAndDispatchTask::task_class() {
  static const tasks::TaskClassOf<KestrovaContentExtractAndDispatchTask, tasks::TaskClass> cls(
      class_name, models::TaskType::KESTROVA_CONTENT_EXTRACT_AND_DISPATCH_TASK);
  return cls;
}

KestrovaContentExtractAndDispatchTask::KestrovaContentExtractAndDispatchTask(models::TaskInfo& task_info,
                                                                             const tasks::TaskClass& cls)
    : DispatchTask(task_info, cls) {}

std::set<FileTypeEnum> KestrovaContentExtractAndDispatchTask::_get_document_handler_file_types() const {
  return {FileTypeEnum::MS_OFFICE, FileTypeEnum::KESTROVA_OFFICE};
}

models::TaskResult KestrovaContentExtractAndDispatchTask::_run() {
  Failures failed;
  Files files_to_dispatch;
  for (const auto& record_file : task_info_.files) {
    const managers::FileTaskWrapper file(record_file);
    // Each file has its own handlers, so one that fails does not stop those after it. The
    // extraction error must be caught first, because the first matching handler wins.
    try {
      _handle_file(file, files_to_dispatch);
    } catch (const KestrovaContentExtractionError& error) {
      ai_service::utils::logger::get_scheduler_logger().error("Failed to extract file {}: {}", file.uuid, error.message());
      failed.emplace_back(file, FileIndexStatus::ONDREL_EXTRACT_FAILED);
    } catch (const std::exception&) {
      failed.emplace_back(file, FileIndexStatus::UNKNOWN_ERROR);
    }
  }
  // Extraction failures keep the file's kinds: the progress facade records them kind by kind.
  for (auto& failure : _handle_file_dispatch(files_to_dispatch)) failed.push_back(std::move(failure));
  // The task counts as successful even when every file failed; the failures travel in the list.
  return models::TaskResult{std::move(failed), true};
}

void KestrovaContentExtractAndDispatchTask::_handle_file(const managers::FileTaskWrapper& file,
                                                         Files& files_to_dispatch) {
  // The order matters: the parsed document exists only after the extraction, and the path depends
  // on that document. The file is added last, so one whose steps threw is never dispatched.
  _extract_file(file);
  _update_file_path_based_on_type(file, _load_kestrova_content_info(file));
  files_to_dispatch.push_back(file);
}

// The raw test runs only for content that is not a document kind, and it may throw. Slides with
// three blocks, one of them raw, are therefore stored as office content, while the same blocks
// under the kind IMAGE fail the file.
void KestrovaContentExtractAndDispatchTask::_update_file_path_based_on_type(const managers::FileTaskWrapper& file,
                                                                            Contents kestrova_content_info) {
  // A document kind wins over the blocks: a spreadsheet holding one raw block is office content.
  if (_is_office_file(kestrova_content_info)) {
    _update_office_file_path(file, std::move(kestrova_content_info));
  } else if (_is_raw_file(kestrova_content_info)) {
    _update_raw_file_path(file, kestrova_content_info);
  }
}

bool KestrovaContentExtractAndDispatchTask::_is_office_file(const Contents& kestrova_content_info) {
  // There is no default label, so that a compiler warning for unhandled enumerators can point at a
  // kind added later. The return after the switch covers values outside the list.
  switch (kestrova_content_info.index_content_type) {
    case DocumentType::SPREADSHEET:
    case DocumentType::SLIDES:
    case DocumentType::DOCUMENT:
    case DocumentType::PLAIN_TEXT:
    case DocumentType::PDF:
      return true;
    case DocumentType::IMAGE:
    case DocumentType::AUDIO:
    case DocumentType::VIDEO:
      return false;
  }
  return false;
}

bool KestrovaContentExtractAndDispatchTask::_is_raw_file(const Contents& kestrova_content_info) {
  const auto& blocks = kestrova_content_info.blocks;
  if (blocks.empty()) return false;
  const auto is_raw = [](const auto& block) {
    return ai_service_common::models::block_type_of(block) == DocumentBlockType::RAW_FILE;
  };
  // No blocks give false and a single block decides by its own kind. Of several blocks, none raw
  // gives false, and one raw among them throws. The uuid is "unknown" because only the contents
  // are passed in; _run logs the real one from its own file.
  if (blocks.size() > 1 && std::any_of(blocks.begin(), blocks.end(), is_raw)) {
    throw KestrovaContentExtractionError("Raw file should have exactly one block", "unknown");
  }
  return is_raw(blocks.front());
}

void KestrovaContentExtractAndDispatchTask::_update_raw_file_path(const managers::FileTaskWrapper& file,
                                                                  const Contents& kestrova_content_info) {
  // front() needs at least one block, which _is_raw_file has established before this is called.
  const auto* raw = std::get_if<ai_service_common::models::RawFileBlock>(&kestrova_content_info.blocks.front());
  if (raw == nullptr) return;
  file.set_file_path(content_path(file, file.get_file_cache_path(), raw->file_path));
}

void KestrovaContentExtractAndDispatchTask::_update_office_file_path(const managers::FileTaskWrapper& file,
                                                                     Contents kestrova_content_info) {
  // The path only carries the extension that decides the file kind; no such file exists.
  if (!file.type) throw std::invalid_argument(fmt::format("File {} has no type", file.uuid));
  const fs::path cache_dir = file.get_file_cache_path();
  // The blocks belong to this method's own copy of the contents. Their paths must be changed
  // before the save below, since the stored copy is what the document stages read: "images/1.png"
  // becomes the full path under the cache folder.
  for (auto& block : kestrova_content_info.blocks) {
    if (auto* image = std::get_if<ai_service_common::models::ImageBlock>(&block)) {
      image->image_path = content_path(file, cache_dir, image->image_path);
    }
  }
  // For the uuid "ab12" and the type "docx" the path is "ab12.docx".
  file.set_file_path(file.uuid + "." + *file.type);
  FileUtils::save_record_object(document::DocumentBaseTask::task_class().get_result_path(file), kestrova_content_info);
}

void KestrovaContentExtractAndDispatchTask::_extract_file(const managers::FileTaskWrapper& file) {
  const fs::path output_dir = file.get_file_cache_path();
  FileUtils::ensure_directory_exists(output_dir);
  // A parsed document of an earlier extraction must not stand in for a missing one.
  FileUtils::delete_file(output_dir / kContentInfoName);
  const fs::path archive_path = output_dir / kArchiveName;
  // One handler covers both steps, so the archive is deleted whether the download or the unpacking
  // failed. The deletion comes before the raise, which does not return.
  try {
    _download_file_from_api(file, archive_path, kExtractTimeoutSeconds);
    _extract_compressed_file(archive_path, output_dir, file);
  } catch (const std::exception& error) {
    FileUtils::delete_file(archive_path);
    // Also turns the std::system_error of a failed or refused write into an extraction error, so
    // that _run reports ONDREL_EXTRACT_FAILED instead of UNKNOWN_ERROR.
    raise_extraction_error(fmt::format("Failed to extract file {}: {}", file.uuid, error.what()), file.uuid);
  }
  FileUtils::delete_file(archive_path);
}

void KestrovaContentExtractAndDispatchTask::_download_file_from_api(const managers::FileTaskWrapper& file,
                                                                    const fs::path& output_path, int timeout) {
  ai_service_common::utils::record_time_and_count(tasks::TaskABC::task_class().name(), "download_file_from_api", [&] {
    Json body = Json::object();
    body["id"] = file.uuid;
    // An absent type or payload is sent as null, so the three keys are present in every request.
    body["type"] = file.type ? Json(*file.type) : Json(nullptr);
    body["payload"] = file.payload ? Json(*file.payload) : Json(nullptr);

    // A client of its own for each call: nothing is kept between files.
    httplib::Client client(unix_socket_path);
    // With AF_UNIX the client takes its host argument as the path of a socket file.
    client.set_address_family(AF_UNIX);
    client.set_keep_alive(false);
    // Each timeout bounds a single wait, not the whole exchange: a reply that keeps arriving may
    // take longer than `timeout` seconds in total.
    client.set_connection_timeout(timeout);
    client.set_read_timeout(timeout);
    client.set_write_timeout(timeout);

    httplib::Request request;
    request.method = "POST";
    request.path = extract_content_api_endpoint;
    request.set_header("Content-Type", "application/json");
    request.body = ai_service_common::record::dump_compact(body);

    // Filled in by the response handler. The 0 it starts with is not a failure status, so a reply
    // for which the handler did not run goes on to the empty file below.
    int status = 0;
    std::optional<ReplyFile> reply_file;
    std::exception_ptr write_error;
    // Runs once the status and headers are in, before the body. The output file is opened here and
    // not earlier, so a failure status leaves no file behind.
    request.response_handler = [&](const httplib::Response& response) {
      status = response.status;
      if (is_failure_status(status)) return true;  // the body is read and dropped
      try {
        reply_file.emplace(output_path, archive_limits.keep_free_bytes);
      } catch (...) {
        // Exceptions are kept and not thrown through the HTTP library. Returning false makes it
        // give up the exchange, and the kept error is raised again once send has returned.
        write_error = std::current_exception();
        return false;
      }
      return true;
    };
    request.content_receiver = [&](const char* data, std::size_t size, std::uint64_t, std::uint64_t) {
      // Without an open file the reply had a failure status; its pieces are dropped, but the
      // exchange runs to its end so that the status can be reported.
      if (!reply_file) return true;
      try {
        reply_file->write(data, size);
      } catch (...) {
        write_error = std::current_exception();
        return false;
      }
      return true;
    };

    httplib::Response response;
    httplib::Error error = httplib::Error::Success;
    const bool replied = client.send(request, response, error);
    // Must come before the test of `replied`: a handler that returned false also makes send fail,
    // and a full disk would then be reported as a connection error.
    if (write_error) std::rethrow_exception(write_error);
    const std::string url = request_url(unix_socket_path, extract_content_api_endpoint);
    if (!replied) {
      raise_caused_by(socket_request_wrapper::HttpConnectionError("POST", url, httplib::to_string(error)),
                      kDownloadFailed, file.uuid);
    }
    if (is_failure_status(status)) {
      raise_caused_by(socket_request_wrapper::HttpStatusError(status, url, {}), kDownloadFailed, file.uuid);
    }
    // Creates an empty file, so that the unpacking step finds an archive to judge and not a
    // missing path.
    if (!reply_file) reply_file.emplace(output_path, archive_limits.keep_free_bytes);  // a reply without a body
    // Closed explicitly because the destructor would drop an error reported only at this point.
    reply_file->close();
  });
}

void KestrovaContentExtractAndDispatchTask::_extract_compressed_file(const fs::path& compressed_path,
                                                                     const fs::path& output_dir,
                                                                     const managers::FileTaskWrapper& file) {
  ai_service_common::utils::record_time_and_count(tasks::TaskABC::task_class().name(), "extract_compressed_file", [&] {
    try {
      ai_service::utils::archive::extract_tar_archive(compressed_path, output_dir, archive_limits);
    } catch (const ai_service::utils::archive::ArchiveError& error) {
      // ArchiveError has to be caught before the general handler to get its own text. Both end in
      // the same exception type, so they differ only in the message.
      raise_extraction_error(
          fmt::format("Failed to extract tar archive {}: {}", compressed_path.string(), error.what()), file.uuid);
    } catch (const std::exception& error) {
      raise_extraction_error(
          fmt::format("Unexpected error while extracting tar archive {}: {}", compressed_path.string(), error.what()),
          file.uuid);
    }
  });
}

KestrovaContentExtractAndDispatchTask::Contents KestrovaContentExtractAndDispatchTask::_load_kestrova_content_info(
    const managers::FileTaskWrapper& file) {
  const fs::path path = file.get_file_cache_path() / kContentInfoName;
  // Covers the reading and the conversion alike, so well-formed JSON that does not fit Contents is
  // reported in the same way as a file that cannot be read.
  try {
    // Read as the daemon left it: a link at its name is refused, and so is a size above the bound.
    return ai_service_common::record::from_json<Contents>(
        FileUtils::load_provided_json_file(path, /*strict=*/true, static_cast<std::size_t>(max_content_info_bytes)));
  } catch (const std::exception& error) {
    raise_extraction_error(
        fmt::format("Failed to parse Kestrova content info from {}: {}", path.string(), error.what()), file.uuid);
  }
}

DispatchTask::Files KestrovaContentExtractAndDispatchTask::_handle_document_files(
    const Files& document_files, models::FileTaskTypeSet file_task_types) {
  // The parsed document is stored already: no conversion stage.
  return _handle_group(document_files, file_task_types, "All document tasks are disabled by configuration", {});
}

DispatchTask::Files KestrovaContentExtractAndDispatchTask::_handle_image_files(
    const Files& image_files, models::FileTaskTypeSet file_task_types) {
  // As for documents, the empty last argument means that no stage runs ahead of the tasks.
  return _handle_group(image_files, file_task_types, "All image tasks are disabled by configuration", {});
}

// Returns a copy, so the caller may change the records without touching those the task holds. They
// are made while _run dispatches, so this is to be asked after the run.
std::vector<models::TaskInfo> KestrovaContentExtractAndDispatchTask::get_new_subtasks() { return _sub_tasks; }

}  // namespace ai_service::tasks::dispatch
