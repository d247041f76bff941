/*
 * Builds the environment a plain-text run needs, then runs that stage in the calling process. The
 * constructor must come first, since it sets the environment variables and starts the embedding
 * server; after that, text_file supplies inputs and run_plain_text_stage can be called repeatedly.
 */
#include "bench/plain_text_sandbox.h"

#include "ai_service/managers/file_task_wrapper.h"
#include "ai_service/models/task_info.h"
#include "ai_service/tasks/plain_text/plain_text_task.h"

#include <cstdlib>

#include <fstream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace ai_service::bench {
namespace {

namespace fs = std::filesystem;

// The using-declarations make _run callable from run_plain_text_stage and inherit the base
// constructors.
class OpenPlainTextTask : public tasks::plain_text::PlainTextTask {
 public:
  using PlainTextTask::_run;
  using PlainTextTask::PlainTextTask;
};

}  // namespace

PlainTextSandbox::PlainTextSandbox() {
  // The final 1 makes setenv replace values inherited from the shell.
  for (const auto& [name, folder] : {std::pair{"SERVICE_ROOT_DIR", "root"}, std::pair{"SERVICE_SYSTEM_DIR", "system"},
                                     std::pair{"SERVICE_VOLUME_DIR", "volume"}}) {
    fs::create_directories(dir_ / folder);
    ::setenv(name, (dir_ / folder).c_str(), 1);
  }
  ::setenv("SERVICE_FRONTEND", "Rovozo", 1);
  // --root has to match SERVICE_ROOT_DIR above, where the server's runtime record is published.
  embedding_ = std::make_unique<ai_service::testing::FakeProgram>(
      fs::path(AI_SERVICE_FAKES_DIR) / "fake_inference_server",
      std::vector<std::string>{"--name", "embedding-server", "--root", (dir_ / "root").string(), "--socket",
                               (dir_ / "embedding.sock").string()});
}

PlainTextSandbox::~PlainTextSandbox() = default;

fs::path PlainTextSandbox::text_file(std::int64_t bytes) const {
  const fs::path path = dir_ / ("text-" + std::to_string(bytes) + ".txt");
  if (fs::exists(path)) return path;
  static const std::string kWords[] = {"plain ", "caf\u00e9 ", "\u6f22\u5b57 ", "\U0001F600 ", "words\n"};
  // Written a word at a time: a whole text in memory would count in the benchmark's peak.
  std::ofstream out(path, std::ios::binary);
  std::int64_t written = 0;
  // Stops at the first word reaching the target, so the file may run up to 6 bytes over: for
  // 262144, 8738 rounds of 30 bytes give 262140, and "plain " makes 262146.
  for (std::size_t i = 0; written < bytes; ++i) {
    out << kWords[i % 5];
    written += static_cast<std::int64_t>(kWords[i % 5].size());
  }
  // Flushing here surfaces errors on still-buffered bytes, which the stream's destructor would
  // swallow.
  if (!out.flush()) throw std::runtime_error("cannot write " + path.string());
  return path;
}

// Each call builds a new record and task, so no failed file carries over from an earlier run.
bool run_plain_text_stage(const fs::path& file) {
  models::TaskInfo record;
  record.task_type = models::TaskType::PLAIN_TEXT_TASK;
  record.files.insert(managers::FileTaskWrapper::from_file_path(file.string()));
  OpenPlainTextTask task(record);
  return task._run().failed_file_list.empty();
}

}  // namespace ai_service::bench
