// What a running service leaves for an end-to-end test to read: its main log and its
// dry-run reports.
//
// Thread safety: pure functions over files the service writes.
#pragma once

#include "tests/support/file_text.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <string>
#include <thread>

namespace ai_service::testing {

// The whole text of a log file; empty before it exists.
inline std::string log_file_text(const std::filesystem::path& log) {
  return std::filesystem::exists(log) ? read_file(log) : std::string();
}

// How many times `line` occurs in the log file.
inline std::size_t count_in_log_file(const std::filesystem::path& log, const std::string& line) {
  const std::string text = log_file_text(log);
  std::size_t count = 0;
  for (auto at = text.find(line); at != std::string::npos; at = text.find(line, at + 1)) ++count;
  return count;
}

// Waits until the main log tells of `rounds` ended rounds (each logs its environment check);
// false when `seconds` pass first.
inline bool wait_for_rounds(const std::filesystem::path& main_log, std::size_t rounds, double seconds = 90) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (count_in_log_file(main_log, "Scheduler environment check finished.") < rounds) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return true;
}

// The dry-run report <root>/dry_run/<name> (an IndexDataList): its one record, or its whole
// "files" list when it holds another number; null when there is no report.
inline nlohmann::ordered_json dry_run_report(const std::filesystem::path& root, const std::string& name) {
  const auto path = root / "dry_run" / name;
  if (!std::filesystem::exists(path)) return nullptr;
  const auto list = nlohmann::ordered_json::parse(read_file(path)).at("files");
  return list.size() == 1 ? list[0] : list;
}

}  // namespace ai_service::testing
