// Archive member checks: the input is a whole archive (tar, plain or compressed), unpacked
// into a fresh folder as the extraction stage does. Refusals are ArchiveError and the file
// system's std::system_error; whatever the archive holds, nothing may appear outside the
// output folder, and nothing inside it but regular files, folders and symbolic links that
// resolve inside it.
#include "ai_service/utils/archive/tar_extractor.h"
#include "fuzz/fuzz_target.h"
#include "fuzz/support/scratch_folder.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <system_error>

namespace {

namespace fs = std::filesystem;

bool inside(const fs::path& path, const fs::path& folder) {
  const auto relative = path.lexically_relative(folder);
  return !relative.empty() && *relative.begin() != "..";
}

[[noreturn]] void fault(const std::string& what) {
  std::fprintf(stderr, "archive member fault: %s\n", what.c_str());
  std::abort();
}

// Everything under `output` is a regular file, a folder or a link resolving inside it.
void check_output(const fs::path& output) {
  const fs::path root = fs::canonical(output);
  for (auto it = fs::recursive_directory_iterator(output); it != fs::recursive_directory_iterator(); ++it) {
    const auto status = it->symlink_status();
    if (fs::is_symlink(status)) {
      std::error_code error;
      const fs::path target = fs::weakly_canonical(it->path(), error);
      if (!error && !inside(target, root)) fault("link " + it->path().string() + " leads to " + target.string());
    } else if (!fs::is_regular_file(status) && !fs::is_directory(status)) {
      fault("special file " + it->path().string());
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const fs::path& scratch = ai_service::fuzz::scratch_folder();
  const fs::path archive = scratch / "input.tar";
  const fs::path output = scratch / "unpack" / "out";
  const fs::path sibling = scratch / "unpack" / "sibling";
  fs::remove_all(scratch / "unpack");
  fs::create_directories(output);
  fs::create_directories(sibling);
  {
    std::ofstream out(archive, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  try {
    ai_service::utils::archive::extract_tar_archive(archive, output);
  } catch (const ai_service::utils::archive::ArchiveError&) {
  } catch (const std::system_error&) {
  }
  check_output(output);
  if (!fs::is_empty(sibling)) fault("a member was written beside the output folder");
  for (const auto& entry : fs::directory_iterator(scratch / "unpack")) {
    if (entry.path() != output && entry.path() != sibling) fault("a member was written at " + entry.path().string());
  }
  return 0;
}
