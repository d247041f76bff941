// Whole-file reads and writes for tests that check or prepare exact file contents.
//
// Thread safety: plain functions; no shared state.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace ai_service::testing {

// Every byte of the file; the empty text when it cannot be read.
std::string read_file_bytes(const std::filesystem::path& path);

// Replaces the file with `bytes`, creating its folder first.
void write_file_bytes(const std::filesystem::path& path, std::string_view bytes);

}  // namespace ai_service::testing
