// The receiver connection: the one point through which the service hands index data and
// failure reports to the receiver of its configured frontend, and asks the desktop client
// for a file's thumbnail. Every call makes a new sender through the sender factory, uses it
// once and drops it. In a dry run (setting DRY_RUN) index data is not sent: each record
// becomes a dry-run file "<last component of its permanent_id>_<kind>.drr" in
// <root>/dry_run, holding a list with that one record.
//
//   DatabaseConnectionManager::post_files(orla_id, index_data_list);
//
// The receiver's settings (DATABASE_HOST, DATABASE_PORT, DATABASE_SOCKET_FILE, DRY_RUN and
// the service root) are read once, at the first use; later changes need a restart.
// Failures are logged as warnings with their trace on the main log and raised again
// unchanged. Both operations are timed and counted in the profile
// "DatabaseConnectionManager" ("post_files", "download_thumbnail").
//
// Thread safety: the operations keep no state and may run on any thread (the service calls
// them from the scheduler thread). Tests replace the sender factory with
// ScopedSenderFactory.
#pragma once

#include "ai_service/factory/sender_factory.h"
#include "ai_service/models/file_task.h"
#include "ai_service/models/index_data.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace ai_service::managers {

class DatabaseConnectionManager {
 public:
  DatabaseConnectionManager() = delete;

  // Handed to the sender factory with every call.
  static constexpr double DEFAULT_DB_TIMEOUT = 10;

  // The settings taken at the first use.
  struct ModuleValues {
    std::optional<std::string> db_host;         // DATABASE_HOST
    std::optional<std::int64_t> db_port;        // DATABASE_PORT
    std::optional<std::string> db_socket_file;  // DATABASE_SOCKET_FILE, handed on as `path`
    bool dry_run = false;                       // DRY_RUN
    std::filesystem::path dry_run_path;         // <service_root_dir>/dry_run
  };
  // Reads them at the first call (a failed read is tried again at the next).
  static const ModuleValues& module_values();
  // Has the next use read the settings again (tests). Not for use while other threads use
  // the connection.
  static void reset_module_values();

  // Delivers `data` to the receiver under `orla_id`, or in a dry run writes its dry-run
  // files. Throws what the factory, the sender or the file write throws, after the warning
  // "Failed to send data to database: <error>.\n<trace>.".
  static void post_files(const std::optional<std::string>& orla_id, const models::IndexDataList& data);

  // Has the sender store the thumbnail of `uuid` at `output_path` (also in a dry run).
  // Throws what the factory or the sender throws, after the warning "Failed to get
  // thumbnail from database: <error>.\n<trace>.".
  static void download_thumbnail(const std::string& uuid, const std::string& orla_id, const std::string& output_path);
};

// The dry-run file of a record: <dry_run_path>/<name>_<kind value>.drr, <name> being the
// last component of `file_path` (the text after its last "/" or "\", trailing separators
// not counted; the whole text when it has none). Touches no file.
std::filesystem::path get_dry_run_file_path(std::string_view file_path, models::FileTaskType file_task_type);

// Writes one dry-run file per record of `data`, in order, each holding a list with that
// record alone (the file form, written atomically; an existing file is replaced). The first
// failed write ends it and is raised; files written before it stay.
void handle_dry_run(const models::IndexDataList& data);

// How the receiver connection makes a sender.
using SenderFactoryFunction =
    std::function<std::unique_ptr<utils::sender::DataSender>(const factory::SenderOptions& options)>;

// Makes the receiver connection use `factory` instead of SenderFactory::create_sender while
// the object lives (tests); the previous one comes back after.
class ScopedSenderFactory {
 public:
  explicit ScopedSenderFactory(SenderFactoryFunction factory);
  ~ScopedSenderFactory();
  ScopedSenderFactory(const ScopedSenderFactory&) = delete;
  ScopedSenderFactory& operator=(const ScopedSenderFactory&) = delete;

 private:
  SenderFactoryFunction previous_;
};

}  // namespace ai_service::managers
