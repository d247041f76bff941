// The program's command line through the same start-up step main() runs: option parsing,
// the environment it writes and the listen configuration it saves. The folders are fixed in
// a scratch folder before the first run, and the variables a run writes are removed after
// it, so that every run starts from the same process state.
//
// Input: the arguments after the program name, separated by NUL bytes.
#include "ai_service/config/command_line.h"
#include "ai_service_common/utils/folders.h"
#include "fuzz/fuzz_target.h"
#include "fuzz/support/scratch_folder.h"

#include <cctype>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Every variable the command line can write: the options' names in capitals.
const std::vector<std::string>& written_variables() {
  static const auto& names = *new std::vector<std::string>([] {
    std::vector<std::string> found;
    for (const auto& arg : ai_service::config::program_arguments().args) found.push_back(arg.name);
    for (const char* name : {"group_id", "service_frontend", "log_level", "chunk_size", "chunk_overlap",
                             "max_allowed_chunk_embedding_size"}) {
      found.emplace_back(name);
    }
    for (auto& name : found) {
      for (char& c : name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    return found;
  }());
  return names;
}

void restore_environment() {
  for (const auto& name : written_variables()) ::unsetenv(name.c_str());
  const auto& scratch = ai_service::fuzz::scratch_folder();
  ::setenv("SERVICE_ROOT_DIR", (scratch / "root").c_str(), 1);
  ::setenv("SERVICE_SYSTEM_DIR", (scratch / "system").c_str(), 1);
  ::setenv("SERVICE_VOLUME_DIR", (scratch / "volume").c_str(), 1);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bool ready = [] {
    ai_service::fuzz::scratch_folder();
    restore_environment();
    // Computed once per process: fixed here, inside the scratch folder.
    ai_service_common::utils::get_service_config_dir();
    ai_service_common::utils::get_service_runtime_config_dir();
    return true;
  }();
  (void)ready;

  ai_service_common::config::CommandLine command_line;
  command_line.argv.emplace_back("ai_service");
  const std::string_view input = ai_service::fuzz::as_text(data, size);
  std::size_t start = 0;
  while (start <= input.size()) {
    const auto end = std::min(input.find('\0', start), input.size());
    command_line.argv.emplace_back(input.substr(start, end - start));
    start = end + 1;
  }
  std::ostringstream out;
  std::ostringstream err;
  command_line.out = &out;
  command_line.err = &err;
  ai_service::config::apply_command_line(std::move(command_line));
  restore_environment();
  return 0;
}
