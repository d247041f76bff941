/*
 * Reads and writes whole files through binary streams, so bytes such as line ends and NULs pass
 * unchanged.
 */
#include "tests/support/file_bytes.h"

#include <fstream>
#include <sstream>

namespace ai_service::testing {

std::string read_file_bytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream out;
  // Copies the entire stream buffer at once; an empty file yields an empty string.
  out << in.rdbuf();
  return out.str();
}

void write_file_bytes(const std::filesystem::path& path, std::string_view bytes) {
  if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

}  // namespace ai_service::testing
