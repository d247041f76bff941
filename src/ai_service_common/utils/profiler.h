// Time and count profiling into one metrics file per profile.
//
// A profile is named by its id and keeps named sums (numbers that only grow) in
// <service_system_dir>/<task_statistics_dir>/<profile id>.json as {"metrics": {name: float}}.
// Sums survive restarts: the file is read when the profile is first used in a process and
// rewritten whole after every update.
//
//   // a scope:
//   { auto timer = get_profiler("Scheduler").record_execution_time_and_count("round"); ... }
//   // an operation, with the profile id of the object's actual class:
//   return record_time_and_count(method_profile_id(*this), "run", [&] { return run_tasks(); });
//   // plain additions:
//   get_profiler("Scheduler").record_file_count(files.size());
//
// A completed call or scope adds "fn:duration_secs:<tag>" (elapsed seconds on a monotonic
// clock) and "fn:invocation_count:<tag>" (1) in one update; a body that throws records
// nothing and its error passes on unchanged. Statistics never fail the work they measure:
// a metrics file that does not load leaves the profile empty (a damaged regular file is set
// aside as "<id>.json.bad"; a folder, FIFO or link stays, and the profile never saves over
// it, nor through the link), a save that fails (no space, no permission, a folder at the
// name) keeps the sums in memory for the next save, and each is logged on the common log,
// never raised.
//
// Thread safety: thread-safe. Each profile has one lock, held only for an addition and its
// file write, never while a body runs, so profiled operations may nest. Ownership:
// get_profiler's profilers live until the process ends.
#pragma once

#include "ai_service_common/record/enum_table.h"
#include "ai_service_common/record/record.h"
#include "ai_service_common/utils/clock.h"
#include "ai_service_common/utils/config_wrapper.h"

#include <exception>
#include <filesystem>
#include <string>
#include <string_view>
#include <type_traits>
#include <typeinfo>
#include <utility>

namespace ai_service_common::utils {

using ProfileId = std::string;
using MetricName = std::string;
// Values to add in one update, in order.
using Metrics = record::OrderedMap<double>;

// How a profiled operation names its profile (see the *_profile_id functions below).
enum class ProfileFunctionType { FUNCTION, METHOD, CLASSMETHOD, STATICMETHOD };

// The record of a metrics file.
struct MetricsWrapper {
  static constexpr std::string_view record_name = "_MetricsWrapper";
  Metrics metrics;

  // The sum under `name`; 0.0 when the profile has none.
  double get(const std::string& name) const;

  template <class Self, class Visitor>
  static void fields(Self& self, Visitor& v) {
    v("metrics", self.metrics);
  }
};

// The persisted sums of one profile: <cache_dir>/<profile_id>.json.
class Profile : public ConfigWrapper<MetricsWrapper> {
 public:
  Profile(const ProfileId& profile_id, const std::filesystem::path& cache_dir);

  // Adds every value to its sum (a missing sum starts at 0.0) and saves, under the
  // profile's lock. A failed save is logged (once per new cause) and the additions stay in
  // memory; nothing is raised. A profile whose file did not load keeps its sums in memory
  // only ("Metrics of <path> not saved, kept in memory: its file did not load ...").
  void update_metrics(const Metrics& metrics);

  // A copy of the sums, taken under the lock.
  MetricsWrapper snapshot();

 private:
  Profile(const ProfileId& profile_id, const std::filesystem::path& cache_dir, bool may_save);

  const bool may_save_;          // false when the file at the profile's name did not load
  std::string last_save_error_;  // guarded by the holder's lock
};

class Profiler;

// Records the elapsed time and a count when its scope ends normally; nothing when it ends
// by an exception. Obtained from Profiler::record_execution_time_and_count.
class [[nodiscard]] ExecutionTimer {
 public:
  ExecutionTimer(Profiler& profiler, std::string tag);
  ~ExecutionTimer();
  ExecutionTimer(const ExecutionTimer&) = delete;
  ExecutionTimer& operator=(const ExecutionTimer&) = delete;

 private:
  Profiler& profiler_;
  std::string tag_;
  double start_;
  int exceptions_at_start_;
};

class Profiler {
 public:
  // Reads the metrics file of `profile_id` in `cache_dir` when it exists. `clock` times the
  // scopes and must outlive the profiler.
  Profiler(const ProfileId& profile_id, const std::filesystem::path& cache_dir, Clock& clock = system_clock());
  Profiler(const Profiler&) = delete;
  Profiler& operator=(const Profiler&) = delete;

  Profile& profile() noexcept { return profile_; }
  Clock& clock() noexcept { return clock_; }

  // Adds the values (one lock hold, one file write; a failed write is logged).
  void record_metrics(const Metrics& metrics);
  // Adds `count` to "file_count", as record_metrics.
  void record_file_count(std::int64_t count);
  // A scope that adds its duration and a count of 1 under `tag` when it ends normally.
  ExecutionTimer record_execution_time_and_count(std::string tag);

 private:
  Profile profile_;
  Clock& clock_;
};

// The one Profiler of `profile_id` in this process, made at the first request in the task
// statistics folder of the service-wide settings. A failed construction raises and is
// retried at the next request.
Profiler& get_profiler(const ProfileId& profile_id);

// Profile ids by kind of operation:
// FUNCTION: "<component>.<qualified name>", e.g. "ai_service.scheduler.run_round".
std::string function_profile_id(std::string_view component, std::string_view qualified_name);
// METHOD: the plain name (no namespaces) of the object's actual class.
std::string method_profile_id(const std::type_info& actual_type);
template <class T>
std::string method_profile_id(const T& self) {
  return method_profile_id(typeid(self));
}
// CLASSMETHOD: the plain name of the class the operation is called through.
template <class T>
std::string class_profile_id() {
  return method_profile_id(typeid(T));
}
// STATICMETHOD: the class part of "Class.operation"; std::invalid_argument unless the
// qualified name has exactly two dot-separated parts.
std::string staticmethod_profile_id(std::string_view qualified_name);

// Runs `fn` inside get_profiler(profile_id)'s scope for `tag` and returns its result. The
// profiler is taken before `fn` runs, so a profile that cannot be set up fails the call
// before the operation.
template <class Fn>
decltype(auto) record_time_and_count(const ProfileId& profile_id, std::string_view tag, Fn&& fn) {
  Profiler& profiler = get_profiler(profile_id);
  auto timer = profiler.record_execution_time_and_count(std::string(tag));
  return std::forward<Fn>(fn)();
}

}  // namespace ai_service_common::utils

namespace ai_service_common::record {

template <>
struct EnumTraits<utils::ProfileFunctionType> {
  using E = utils::ProfileFunctionType;
  static constexpr std::string_view type_name = "ProfileFunctionType";
  static constexpr std::array entries{
      EnumEntry<E>{E::FUNCTION, "FUNCTION", "function"},
      EnumEntry<E>{E::METHOD, "METHOD", "method"},
      EnumEntry<E>{E::CLASSMETHOD, "CLASSMETHOD", "classmethod"},
      EnumEntry<E>{E::STATICMETHOD, "STATICMETHOD", "staticmethod"},
  };
};

}  // namespace ai_service_common::record
