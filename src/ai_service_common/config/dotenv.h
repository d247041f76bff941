// Reader of dotenv files: "KEY=value" lines as the settings loader reads them.
//
// Syntax, per statement:
//   - blank lines and lines starting with "#" are skipped;
//   - an optional "export " prefix; the key is unquoted (no "=", "#" or blanks) or in
//     single quotes;
//   - "=" and the value: 'single-quoted' (taken literally, "\'" and "\\" unescaped),
//     "double-quoted" (may span lines; \\ \' \" \a \b \f \n \r \t \v unescaped) or unquoted
//     (to the end of the line, a " #" comment and trailing blanks removed);
//   - a key without "=" sets nothing; a statement that does not parse is skipped to the
//     end of its line.
// In unquoted and double-quoted values "${NAME}" and "${NAME:-default}" are replaced by the
// value of NAME set earlier in the same file, else by the process environment, else by the
// default (empty when none).
//
// Thread safety: pure functions; read_dotenv_file reads the process environment, which only
// the main thread writes, before other threads exist.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace ai_service_common::config {

using DotenvEntries = std::vector<std::pair<std::string, std::string>>;

// Looks up a variable for "${NAME}" when the file has not set it.
using EnvironmentLookup = std::function<std::optional<std::string>(const std::string&)>;

// The key/value pairs of `text` in file order, references expanded.
DotenvEntries parse_dotenv(std::string_view text, const EnvironmentLookup& environment);

// The entries of the file at `path`, expanded against the process environment; nothing
// when no file exists there. Throws std::runtime_error when the file is not UTF-8 text,
// and std::system_error when it cannot be read.
std::optional<DotenvEntries> read_dotenv_file(const std::filesystem::path& path);

}  // namespace ai_service_common::config
