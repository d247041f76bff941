/*
 * Delivers index data to the configured receiver, or writes it to files in a dry run, and fetches
 * thumbnails. Both operations run inside a timed lambda, take the settings from a run-once
 * singleton and log a failure before raising it again. Senders come from the real factory unless a
 * scoped replacement is in place. That replacement is shared by the whole process and guarded by a
 * mutex, while the settings are read from the configuration once and then reused.
 */
#include "ai_service/managers/database_connection_manager.h"

#include "ai_service/config/settings.h"
#include "ai_service/utils/logger/scheduler_logger.h"
#include "ai_service_common/record/record.h"
#include "ai_service_common/utils/exception_trace.h"
#include "ai_service_common/utils/file_utils.h"
#include "ai_service_common/utils/folders.h"
#include "ai_service_common/utils/profiler.h"
#include "ai_service_common/utils/singleton.h"

#include <fmt/format.h>

#include <mutex>

namespace ai_service::managers {
namespace {

using ai_service_common::utils::current_exception_trace;
using ai_service_common::utils::record_time_and_count;

// The profile of the connection's static operations: "DatabaseConnectionManager".
std::string profile_id(std::string_view operation) {
  return ai_service_common::utils::staticmethod_profile_id(fmt::format("DatabaseConnectionManager.{}", operation));
}

std::mutex& sender_factory_mutex() {
  // Allocated and not deleted, so the mutex can still be locked while other static objects are
  // being destroyed at exit.
  static std::mutex& mutex = *new std::mutex();
  return mutex;
}

// The replacement factory of ScopedSenderFactory; empty for the real one.
SenderFactoryFunction& sender_factory_override() {
  static SenderFactoryFunction& factory = *new SenderFactoryFunction();
  return factory;
}

std::unique_ptr<utils::sender::DataSender> make_sender(const DatabaseConnectionManager::ModuleValues& values) {
  const factory::SenderOptions options{values.db_host, values.db_port, values.db_socket_file,
                                       DatabaseConnectionManager::DEFAULT_DB_TIMEOUT};
  // Copied under the lock and called after it is released, so a slow factory does not block
  // others, and one that itself opens a ScopedSenderFactory does not deadlock.
  SenderFactoryFunction replacement;
  {
    std::lock_guard lock(sender_factory_mutex());
    replacement = sender_factory_override();
  }
  return replacement ? replacement(options) : factory::SenderFactory::create_sender(options);
}

// The receiver's settings, read once (the singleton's run-once initialisation).
class ReceiverSettings : public ai_service_common::utils::SingletonMixIn<ReceiverSettings> {
 public:
  static constexpr ai_service_common::utils::SingletonInit kInit = ai_service_common::utils::SingletonInit::kRunOnce;
  DatabaseConnectionManager::ModuleValues values;

 private:
  friend class ai_service_common::utils::SingletonMixIn<ReceiverSettings>;
  ReceiverSettings() = default;
  void initialize() {
    const auto settings = config::get_common_settings();
    // Filled by position, so this order must stay that of the fields in ModuleValues.
    values = {settings->database_host, settings->database_port, settings->database_socket_file, settings->dry_run,
              ai_service_common::utils::get_service_root_dir() / "dry_run"};
  }
};

std::string permanent_id_text(const models::PermanentId& id) {
  if (const auto* text = std::get_if<std::string>(&id)) return *text;
  // A numeric id becomes its decimal text: 42 with the document text kind ends up as
  // 42_document_text.drr.
  return std::to_string(std::get<std::int64_t>(id));
}

}  // namespace

const DatabaseConnectionManager::ModuleValues& DatabaseConnectionManager::module_values() {
  return ReceiverSettings::construct().values;
}

void DatabaseConnectionManager::reset_module_values() { ReceiverSettings::reset_instance(); }

void DatabaseConnectionManager::post_files(const std::optional<std::string>& orla_id,
                                           const models::IndexDataList& data) {
  record_time_and_count(profile_id("post_files"), "post_files", [&] {
    try {
      // Read inside the try, so a failure to read the settings is logged and raised like a failed
      // delivery.
      const auto& values = module_values();
      if (values.dry_run) {
        // Comes before make_sender, so a dry run makes no sender; `orla_id` does not reach the
        // files.
        handle_dry_run(data);
        return;
      }
      make_sender(values)->set_content(ai_service_common::record::to_json(data), orla_id);
    } catch (const std::exception& error) {
      utils::logger::get_scheduler_logger().warning("Failed to send data to database: {}.\n{}.", error.what(),
                                                    current_exception_trace());
      // Raised again inside the timed lambda, so record_time_and_count sees the call fail and
      // leaves it out of the invocation count.
      throw;
    }
  });
}

void DatabaseConnectionManager::download_thumbnail(const std::string& uuid, const std::string& orla_id,
                                                   const std::string& output_path) {
  record_time_and_count(profile_id("download_thumbnail"), "download_thumbnail", [&] {
    try {
      // Does not look at `dry_run`: the thumbnail is requested from the sender in either mode.
      make_sender(module_values())->download_thumbnail(uuid, orla_id, output_path);
    } catch (const std::exception& error) {
      utils::logger::get_scheduler_logger().warning("Failed to get thumbnail from database: {}.\n{}.", error.what(),
                                                    current_exception_trace());
      throw;
    }
  });
}

std::filesystem::path get_dry_run_file_path(std::string_view file_path, models::FileTaskType file_task_type) {
  const auto is_separator = [](char c) { return c == '/' || c == '\\'; };
  // Trailing separators are dropped first, then `begin` walks back to the one before the name. For
  // "dir/sub//" `end` goes from 9 to 7 and `begin` stops at 4, which gives "sub". A text of
  // separators alone gives an empty name, so the file name starts with the underscore.
  std::size_t end = file_path.size();
  while (end > 0 && is_separator(file_path[end - 1])) --end;
  std::size_t begin = end;
  while (begin > 0 && !is_separator(file_path[begin - 1])) --begin;
  const std::string name = fmt::format("{}_{}.drr", file_path.substr(begin, end - begin),
                                       ai_service_common::record::enum_value(file_task_type));
  return DatabaseConnectionManager::module_values().dry_run_path / name;
}

void handle_dry_run(const models::IndexDataList& data) {
  models::IndexDataList one;
  for (const auto& record : data.files) {
    // Replaces the previous record, so `one` holds a single record at each write and the caller's
    // list stays as it is.
    one.files.assign(1, record);
    const auto path = get_dry_run_file_path(permanent_id_text(record.permanent_id), record.file_task_type);
    // Two records with the same last component and kind share a path, so the later one replaces
    // the earlier.
    ai_service_common::utils::FileUtils::save_record_object(path, one);
  }
}

ScopedSenderFactory::ScopedSenderFactory(SenderFactoryFunction factory) {
  std::lock_guard lock(sender_factory_mutex());
  // Keeps the replaced factory for the destructor. Nested scopes must end in reverse order of
  // their making; otherwise the factory of a scope that has already ended would be put back.
  previous_ = std::exchange(sender_factory_override(), std::move(factory));
}

ScopedSenderFactory::~ScopedSenderFactory() {
  std::lock_guard lock(sender_factory_mutex());
  sender_factory_override() = std::move(previous_);
}

}  // namespace ai_service::managers
