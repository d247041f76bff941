/*
 * Whole-file input and output in binary mode, with no translation of line ends.
 */
#include "tests/support/file_text.h"

#include <fstream>
#include <iterator>

namespace ai_service::testing {

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  // Stream-buffer iterators keep whitespace, and a stream that failed to open gives an empty
  // range.
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void write_file(const std::filesystem::path& path, std::string_view text) {
  // A bare name such as "a.txt" has no parent folder to create.
  if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

}  // namespace ai_service::testing
