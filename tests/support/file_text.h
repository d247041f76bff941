// Whole-file reads and writes for tests that pin file bytes.
//
// Thread safety: plain functions; no shared state.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace ai_service::testing {

// The file's bytes; empty when it cannot be opened.
std::string read_file(const std::filesystem::path& path);

// Replaces the file with `text`, creating missing parent folders.
void write_file(const std::filesystem::path& path, std::string_view text);

}  // namespace ai_service::testing
