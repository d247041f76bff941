#include "ai_service_common/utils/profiler.h"

#include "ai_service_common/config/service_settings.h"
#include "ai_service_common/utils/exception_trace.h"
#include "ai_service_common/utils/folders.h"
#include "ai_service_common/utils/logger.h"

#include <cxxabi.h>

#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>

namespace ai_service_common::utils {
namespace {

namespace fs = std::filesystem;

// Metrics are a side matter: whatever sits at a profile's file, the profile is made. A
// regular file that does not load is moved aside to "<name>.bad", its sums kept there for
// inspection; anything else that does not load (a folder, a FIFO, a link to one, a link
// that dangles) is logged and left where it is. Either way the profile starts empty.
// Returns whether the profile may save to the file: not when something is left there that
// did not load, which a save would replace (through a link, what the link leads to).
bool prepare_metrics_file(const fs::path& path) {
  try {
    if (FileUtils::set_aside_unloadable<MetricsWrapper>(path, "metrics file")) return true;
    std::error_code ec;
    if (!fs::exists(fs::symlink_status(path, ec))) return true;
    FileUtils::load_record_object<MetricsWrapper>(path);
    return true;
  } catch (const std::exception& e) {
    common_logger_or_bare().error("Metrics file {} not loaded, its profile starts empty: {}", path.string(), e.what());
    return false;
  }
}

}  // namespace

double MetricsWrapper::get(const std::string& name) const {
  const auto it = metrics.find(name);
  return it != metrics.end() ? it->second : 0.0;
}

Profile::Profile(const ProfileId& profile_id, const fs::path& cache_dir)
    : Profile(profile_id, cache_dir, prepare_metrics_file(cache_dir / (profile_id + ".json"))) {}

Profile::Profile(const ProfileId& profile_id, const fs::path& cache_dir, bool may_save)
    : ConfigWrapper(cache_dir, profile_id + ".json", /*ignore_load_failed=*/true), may_save_(may_save) {}

void Profile::update_metrics(const Metrics& metrics) {
  // Unlike the stores' changes, sums stay counted in memory when their save fails: the
  // next successful save writes them, so a passing write failure loses no statistics.
  with_lock([&metrics, this](MetricsWrapper& record) {
    for (const auto& [name, value] : metrics) {
      auto it = record.metrics.emplace(name, 0.0).first;
      it->second += value;
    }
    try {
      if (!may_save_) {
        throw std::runtime_error("its file did not load and is left as it is");
      }
      save();
      last_save_error_.clear();
    } catch (const std::exception& e) {
      // One line per new cause: a folder at the file's name would otherwise log at every
      // update. (FileUtils logs each failed write itself.)
      const std::string error = e.what();
      if (error != last_save_error_) {
        common_logger_or_bare().error("Metrics of {} not saved, kept in memory: {}", config_path().string(), error);
      }
      last_save_error_ = error;
    }
  });
}

MetricsWrapper Profile::snapshot() {
  return with_lock([](MetricsWrapper& record) { return record; });
}

ExecutionTimer::ExecutionTimer(Profiler& profiler, std::string tag)
    : profiler_(profiler),
      tag_(std::move(tag)),
      start_(profiler.clock().monotonic()),
      exceptions_at_start_(std::uncaught_exceptions()) {}

ExecutionTimer::~ExecutionTimer() {
  if (std::uncaught_exceptions() > exceptions_at_start_) return;  // the body failed
  try {
    const double elapsed = profiler_.clock().monotonic() - start_;
    Metrics metrics;
    metrics["fn:duration_secs:" + tag_] = elapsed;
    metrics["fn:invocation_count:" + tag_] = 1.0;
    profiler_.record_metrics(metrics);
  } catch (...) {
    // The body has completed; a statistics write must not turn its success into a failure.
    common_logger_or_bare().exception("Error recording metrics of {}", tag_);
  }
}

Profiler::Profiler(const ProfileId& profile_id, const fs::path& cache_dir, Clock& clock)
    : profile_(profile_id, cache_dir), clock_(clock) {}

void Profiler::record_metrics(const Metrics& metrics) { profile_.update_metrics(metrics); }

void Profiler::record_file_count(std::int64_t count) {
  Metrics metrics;
  metrics["file_count"] = static_cast<double>(count);
  record_metrics(metrics);
}

ExecutionTimer Profiler::record_execution_time_and_count(std::string tag) { return ExecutionTimer(*this, std::move(tag)); }

Profiler& get_profiler(const ProfileId& profile_id) {
  static std::mutex& mutex = *new std::mutex();
  static auto& profilers = *new std::map<ProfileId, Profiler*>();
  // Creation is serialised: two profilers of one id would be two writers of one file.
  std::lock_guard lock(mutex);
  if (auto it = profilers.find(profile_id); it != profilers.end()) return *it->second;
  const auto& settings = config::get_service_settings();
  auto profiler =
      std::make_unique<Profiler>(profile_id, concat_paths({settings.service_system_dir, settings.task_statistics_dir}));
  Profiler* made = profiler.release();
  profilers.emplace(profile_id, made);
  return *made;
}

std::string function_profile_id(std::string_view component, std::string_view qualified_name) {
  return std::string(component) + "." + std::string(qualified_name);
}

std::string method_profile_id(const std::type_info& actual_type) {
  int status = 0;
  std::unique_ptr<char, decltype(&std::free)> text(abi::__cxa_demangle(actual_type.name(), nullptr, nullptr, &status),
                                                   &std::free);
  std::string name = (status == 0 && text) ? std::string(text.get()) : std::string(actual_type.name());
  // The plain name: drop the namespaces and enclosing classes, but not inside template
  // arguments.
  int depth = 0;
  std::size_t start = 0;
  for (std::size_t i = 0; i < name.size(); ++i) {
    if (name[i] == '<') ++depth;
    if (name[i] == '>') --depth;
    if (depth == 0 && name.compare(i, 2, "::") == 0) start = i + 2;
  }
  return name.substr(start);
}

std::string staticmethod_profile_id(std::string_view qualified_name) {
  const auto dot = qualified_name.find('.');
  if (dot == std::string_view::npos || qualified_name.find('.', dot + 1) != std::string_view::npos) {
    throw std::invalid_argument("Cannot take the class of " + std::string(qualified_name) +
                                ": a static operation's qualified name must be Class.operation");
  }
  return std::string(qualified_name.substr(0, dot));
}

}  // namespace ai_service_common::utils
