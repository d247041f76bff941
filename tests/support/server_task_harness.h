// What a test of one inference-server task needs around the task: a fake of its server on
// the test process's service root (runtime record published, file cache emptied), and the
// environment its descriptor takes, so that retries wait on a fake clock and its log lines
// are captured.
//
//   ServerTaskHarness harness("video-server");
//   TaskClassOf<WithOpenRun<VideoSceneDetectTask>, ServerTaskClass> cls(name, type, "video-server",
//   harness.environment()); harness.server().script("POST", "/task", {FakeReply::success(...)}); auto record =
//   generated_files_record(type, {"/v/a.mp4"});
//
// With the default root it empties the runtime-record folder first: build it before other
// fakes on that root, or pass the root to keep their records.
//
// Thread safety: build and use it on the test's main thread. Header-only, so that test
// programs need not link the fakes before the support library.
#pragma once

#include "ai_service/managers/file_task_wrapper.h"
#include "ai_service/models/task_info.h"
#include "ai_service/tasks/tasks/process_utils.h"
#include "ai_service/tasks/tasks/server_task_abc.h"
#include "tests/fakes/fake_inference_server.h"
#include "tests/support/fake_clock.h"
#include "tests/support/log_capture.h"
#include "tests/support/service_folders.h"

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace ai_service::testing {

class ServerTaskHarness {
 public:
  // A fake named `server_name` on `root` (default: the service root, its runtime records
  // cleared); the file cache under that root is emptied.
  explicit ServerTaskHarness(const std::string& server_name, std::filesystem::path root = fresh_service_root()) {
    FakeServerOptions options;
    options.name = server_name;
    options.root = root;
    std::filesystem::remove_all(root / "file_cache");
    server_ = std::make_unique<FakeInferenceServer>(options);
  }

  FakeInferenceServer& server() { return *server_; }
  FakeClock& clock() { return clock_; }
  LogCapture& log() { return log_; }
  tasks::tasks::ServerTaskEnvironment environment() { return {&clock_, &processes_, &log_.logger()}; }

 private:
  FakeClock clock_;
  LogCapture log_;
  tasks::tasks::PosixProcessUtils processes_{clock_};
  std::unique_ptr<FakeInferenceServer> server_;
};

// Task class T with its protected run body callable from a test; a descriptor
// TaskClassOf<WithOpenRun<T>, Kind> makes such objects.
template <class T>
class WithOpenRun : public T {
 public:
  using T::_run;
  using T::T;
};

// A record of `task_type` whose files are the generated files of `paths`.
inline models::TaskInfo generated_files_record(models::TaskType task_type, const std::vector<std::string>& paths) {
  models::TaskInfo record;
  record.task_type = task_type;
  for (const auto& path : paths) record.files.insert(managers::FileTaskWrapper::from_file_path(path));
  return record;
}

}  // namespace ai_service::testing
