// The client of the desktop client's local HTTPS API (127.0.0.1:7894): file information,
// parsed documents, plain-text conversion, thumbnails and index content.
//
// Every call makes one request on a connection of its own (180 s to connect and for each
// wait for data) and keeps nothing. A reply body above 64 MiB is refused as a failed call. The desktop client's certificate is always verified:
// against the PEM file named by the QUORVA_CA_FILE setting (read at each call) when set,
// else against the system's trust store; a certificate that does not verify for 127.0.0.1
// fails the call before any request is sent, and the logged cause says that the certificate
// was not trusted, by which anchor, and names QUORVA_CA_FILE.
//
// Failures are exceptions::FileIndexError with the status of the operation (API_GET_...,
// API_SET_CONTENT_FAILED, FILE_IS_ENCRYPTED, FILE_IS_TOO_LARGE), the underlying failure
// nested, after error lines on the log (the reply body as a second line when there was a
// reply). The exceptions are set_content without an orla_id (std::invalid_argument), a
// content without "files" (std::out_of_range), and a thumbnail that cannot be stored (the
// storage's own error).
//
// Thread safety: no mutable state; instances on different threads share nothing.
#pragma once

#include "ai_service/models/file_task.h"
#include "ai_service/utils/quorva_file_manager/quorva_file_data.h"
#include "ai_service_common/record/json.h"
#include "ai_service_common/utils/logger.h"

#include <optional>
#include <string>

namespace ai_service::utils::quorva_file_manager {

inline constexpr int QUORVA_API_TIMEOUT = 180;
inline constexpr std::int64_t QUORVA_ERROR_FILE_ENCRYPTED = 1001;
inline constexpr std::int64_t QUORVA_ERROR_FILE_TOO_LARGE = 1002;
inline constexpr const char* kQuorvaApiHost = "127.0.0.1";
inline constexpr int kQuorvaApiPort = 7894;

class QuorvaFileManager {
 public:
  // The desktop client's fixed address; tests pass their fake's port. `log` must outlive
  // the manager (the service's main log by default).
  QuorvaFileManager();
  QuorvaFileManager(std::string host, int port, ai_service_common::utils::Logger& log);

  // "https://<host>:<port>".
  const std::string& url() const noexcept { return url_; }

  // The file's path and sync id ("get"). FileIndexError API_GET_FILE_INFO_FAILED.
  QuorvaFileData get_file_info(const models::FileTask& file) const;
  // The folder of the parsed document ("parse_office_file"). FileIndexError
  // FILE_IS_ENCRYPTED, FILE_IS_TOO_LARGE or API_GET_DOCUMENT_PATH_FAILED.
  std::string get_document_path(const models::FileTask& file) const;
  // The folder of the UTF-8 conversion ("convert_text_file_to_utf8"). FileIndexError
  // API_GET_PLAIN_TEXT_PATH_FAILED.
  std::string get_plain_text_path(const models::FileTask& file) const;
  // Stores the extra-large thumbnail of `uid` at `output_path` atomically (its folder made
  // when missing); a failed fetch leaves an existing file untouched. FileIndexError
  // API_GET_THUMBNAIL_FAILED.
  void download_thumbnail(const std::string& uid, const std::string& orla_id, const std::string& output_path) const;
  // Delivers the "files" of `content_data` (an IndexDataList's JSON form) under `orla_id`.
  // FileIndexError API_SET_CONTENT_FAILED.
  void set_content(const std::optional<std::string>& orla_id, const ai_service_common::record::Json& content_data) const;

  // The validated reply of the file request with method "get" (success true).
  QuorvaFileResponse get_file(const std::optional<std::string>& orla_id, const std::string& uid) const;
  QuorvaDocumentPathResponse get_document_path_reply(const std::optional<std::string>& orla_id,
                                                     const std::string& uid) const;
  QuorvaPlainTextPathResponse get_plain_text_path_reply(const std::optional<std::string>& orla_id,
                                                        const std::string& uid) const;

 private:
  std::string host_;
  int port_;
  std::string url_;
  ai_service_common::utils::Logger& log_;
};

}  // namespace ai_service::utils::quorva_file_manager
