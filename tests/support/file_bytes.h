// Other names of read_file / write_file (file_text.h), kept for the tests that still call
// them; new tests include file_text.h.
//
// Thread safety: plain functions; no shared state.
#pragma once

#include "tests/support/file_text.h"

#include <filesystem>
#include <string>
#include <string_view>

namespace ai_service::testing {

inline std::string read_file_bytes(const std::filesystem::path& path) { return read_file(path); }

inline void write_file_bytes(const std::filesystem::path& path, std::string_view bytes) { write_file(path, bytes); }

}  // namespace ai_service::testing
