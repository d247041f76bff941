// Holds one typed record in memory and persists it as one JSON file (the record's file
// form, written whole and atomically through FileUtils).
//
// Stores derive from it and make each change exclusive and persistent with the holder's
// lock and save:
//
//   class FileProgressStore : public ConfigWrapper<FileProgressRecords> {
//    public:
//     FileProgressStore(fs::path dir) : ConfigWrapper(std::move(dir), "file_progress.json") {}
//     void set(const std::string& uuid, Progress p) {
//       locked_update([&](FileProgressRecords& records) { records.items[uuid] = p; });
//     }
//   };
//
// with_lock(fn) runs fn under the holder's lock; autosave(fn) runs fn and saves when it
// returned normally, and is all or nothing: when fn or the save fails, the held record is
// put back as it was before fn (the file was not replaced) and the error raised, so memory
// never holds a change the file does not; locked_update(fn) is autosave inside with_lock,
// so a change and the save that persists it form one critical section. fn takes no
// argument, the held record (T&) or the held record read-only (const T&).
//
// A failing save raises std::system_error "Could not save <file name>: <cause>" naming the
// file by its name only (no folder: the text may reach an HTTP client), with the file
// system's own error nested; FileUtils has logged the full path.
//
// change_stamp() tells whether the held record may have changed: every access that can
// change it (with_lock or locked_update with a fn that takes T& or no argument, load(),
// overwrite(), mutable_config()) first gives the holder a new stamp, drawn from one counter
// for the whole process. A fn that takes const T& reads without a new stamp. So an equal
// stamp means the same holder with the same record, and a cache keyed by stamps is never
// served from another holder or an older record.
//
// Thread safety: the lock is one plain, non-re-entrant mutex per holder: a function run
// under with_lock must not call with_lock on the same holder again. Construction, load(),
// save(), delete_file(), overwrite() and reads of config() take no lock; a store with
// readers on other threads reads under with_lock or keeps its own consistent copy. Two
// holders over one file do not exclude each other; the last save wins. change_stamp() may
// be read from any thread without the lock: the new stamp is taken under the lock before
// the change begins, so a stamp read under the lock names the record then held.
#pragma once

#include "ai_service_common/record/record.h"
#include "ai_service_common/utils/file_utils.h"

#include <atomic>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <system_error>
#include <type_traits>
#include <utility>

namespace ai_service_common::utils {

namespace detail {
// The process's one source of change stamps, shared by holders of every record type.
inline std::uint64_t next_change_stamp() noexcept {
  static std::atomic<std::uint64_t> counter{0};
  return counter.fetch_add(1, std::memory_order_relaxed) + 1;
}
}  // namespace detail

template <record::Record T>
class ConfigWrapper {
 public:
  using config_class = T;

  // Holds T's defaults, then loads the file when one exists at directory/file_name (the
  // name used unchanged). A file that does not load raises StateFileLoadError "Could not
  // load <path>: <error>" with the error nested (a file that vanished meanwhile raises
  // FileNotFoundError), or is ignored (the defaults stay held, the file untouched) with
  // `ignore_load_failed`. Writes nothing.
  ConfigWrapper(std::filesystem::path directory, std::string file_name, bool ignore_load_failed = false)
      : directory_(std::move(directory)), file_name_(std::move(file_name)), config_(T{}) {
    try {
      if (is_existed()) load();
    } catch (const FileNotFoundError&) {
      if (!ignore_load_failed) throw;
    } catch (const std::exception& e) {
      if (!ignore_load_failed) {
        std::throw_with_nested(StateFileLoadError("Could not load " + config_path().string() + ": " + e.what()));
      }
    }
  }
  virtual ~ConfigWrapper() = default;
  ConfigWrapper(const ConfigWrapper&) = delete;
  ConfigWrapper& operator=(const ConfigWrapper&) = delete;

  const std::filesystem::path& directory() const noexcept { return directory_; }
  const std::string& file_name() const noexcept { return file_name_; }
  std::filesystem::path config_path() const { return directory_ / file_name_; }

  // The held record; empty only after overwrite(std::nullopt). Unlocked.
  const std::optional<T>& config() const noexcept { return config_; }

  // Replaces the held record; no validation, no save, no lock.
  void overwrite(std::optional<T> config) {
    renew_stamp();
    config_ = std::move(config);
  }

  // The stamp of the held record's current state (see above).
  std::uint64_t change_stamp() const noexcept { return stamp_.load(std::memory_order_acquire); }

  // Whether anything exists at config_path() now.
  bool is_existed() const {
    std::error_code ec;
    return std::filesystem::exists(config_path(), ec);
  }

  // Replaces the held record with the file's (FileUtils::load_record_object); on failure
  // the held record is unchanged and the error raised.
  void load() {
    auto loaded = FileUtils::load_record_object<T>(config_path());
    renew_stamp();
    config_ = std::move(loaded);
  }

  // Writes the held record, creating missing folders. std::invalid_argument "No
  // configuration loaded. Please load or set the configuration first." when none is held.
  void save() {
    const T& record = held();
    try {
      FileUtils::save_record_object(config_path(), record, true);
    } catch (const std::system_error& e) {
      std::throw_with_nested(std::system_error(e.code(), "Could not save " + file_name_));
    }
  }

  // Removes the file (guarded; a missing file is no error). The held record stays.
  void delete_file() { FileUtils::delete_file(config_path()); }

  template <class Fn>
  decltype(auto) with_lock(Fn&& fn) {
    std::lock_guard lock(mutex_);
    return invoke(fn);
  }

  template <class Fn>
  decltype(auto) autosave(Fn&& fn) {
    if constexpr (std::is_invocable_v<Fn&, const T&>) {
      // A reader changes nothing that a failed save would have to undo.
      if constexpr (std::is_void_v<decltype(invoke(fn))>) {
        invoke(fn);
        save();
      } else {
        decltype(auto) result = invoke(fn);
        save();
        return result;
      }
    } else {
      T before = held();
      try {
        if constexpr (std::is_void_v<decltype(invoke(fn))>) {
          invoke(fn);
          save();
        } else {
          auto result = invoke(fn);
          save();
          return result;
        }
      } catch (...) {
        // Assigned, not re-seated: references into the held record stay valid.
        renew_stamp();
        *config_ = std::move(before);
        throw;
      }
    }
  }

  template <class Fn>
  decltype(auto) locked_update(Fn&& fn) {
    std::lock_guard lock(mutex_);
    return autosave(std::forward<Fn>(fn));
  }

 protected:
  // The held record for a store's own locked operations.
  std::optional<T>& mutable_config() noexcept {
    renew_stamp();
    return config_;
  }
  std::mutex& lock() noexcept { return mutex_; }

 private:
  template <class Fn>
  decltype(auto) invoke(Fn& fn) {
    if constexpr (std::is_invocable_v<Fn&, const T&>) {
      return fn(std::as_const(held()));
    } else if constexpr (std::is_invocable_v<Fn&, T&>) {
      T& config = held();
      renew_stamp();
      return fn(config);
    } else {
      renew_stamp();
      return fn();
    }
  }

  T& held() {
    if (!config_) throw std::invalid_argument("No configuration loaded. Please load or set the configuration first.");
    return *config_;
  }

  void renew_stamp() noexcept { stamp_.store(detail::next_change_stamp(), std::memory_order_release); }

  const std::filesystem::path directory_;
  const std::string file_name_;
  std::optional<T> config_;
  std::mutex mutex_;
  std::atomic<std::uint64_t> stamp_{detail::next_change_stamp()};
};

}  // namespace ai_service_common::utils
