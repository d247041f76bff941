/*
 * Parses dotenv text into ordered key/value pairs and loads such text from a file. Parser moves
 * one position, pos_, through the text a statement at a time; a statement is stored only once it
 * has parsed to the end of its line, and a failed one is rewound and its first line skipped.
 * References are expanded as each value is read, so they see just the keys stored before it.
 * read_dotenv_file checks that the file is readable UTF-8 before parsing and supplies the process
 * environment for the lookups.
 */
#include "ai_service_common/config/dotenv.h"

#include "ai_service_common/utils/text_encoding.h"

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <stdexcept>
#include <system_error>

namespace ai_service_common::config {
namespace {

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\f' || c == '\v'; }
bool is_line_end(char c) { return c == '\n' || c == '\r'; }
bool is_space(char c) { return is_blank(c) || is_line_end(c); }

// Serves one run over one text. It holds a view of the text and a reference to the lookup
// function, so both must outlive it.
class Parser {
 public:
  Parser(std::string_view text, const EnvironmentLookup& environment) : text_(text), environment_(environment) {}

  DotenvEntries run() {
    while (true) {
      while (pos_ < text_.size() && is_space(text_[pos_])) ++pos_;
      if (pos_ >= text_.size()) break;
      const std::size_t start = pos_;
      if (!statement()) {
        // A failed quoted value may have consumed the text to its end. Going back to the start and
        // skipping one line lets the following lines still count: in A="unterminated, then B=2, B
        // is kept. The start is never whitespace, so the skip always advances and the loop ends.
        pos_ = start;
        skip_rest_of_line();
      }
    }
    DotenvEntries entries;
    entries.reserve(order_.size());
    // order_ holds a key once, at its first position, while values_ holds its last value: A=1,
    // B=2, A=3 gives A=3, B=2.
    for (const auto& key : order_) entries.emplace_back(key, values_.at(key));
    return entries;
  }

 private:
  // One statement; false when it does not parse.
  bool statement() {
    if (peek() == '#') {
      skip_rest_of_line();
      return true;
    }
    // The blank after the word is required, so "exported=1" and "export=1" are read as ordinary
    // keys.
    if (text_.substr(pos_).starts_with("export") && pos_ + 6 < text_.size() && is_blank(text_[pos_ + 6])) {
      pos_ += 6;
      skip_blanks();
    }
    std::string key;
    if (peek() == '\'') {
      const auto close = text_.find('\'', pos_ + 1);
      // An unclosed or empty quoted key is refused.
      if (close == std::string_view::npos || close == pos_ + 1) return false;
      key = std::string(text_.substr(pos_ + 1, close - pos_ - 1));
      pos_ = close + 1;
    } else {
      const std::size_t start = pos_;
      while (pos_ < text_.size() && text_[pos_] != '=' && text_[pos_] != '#' && !is_space(text_[pos_])) ++pos_;
      if (pos_ == start) return false;
      key = std::string(text_.substr(start, pos_ - start));
    }
    skip_blanks();
    if (peek() != '=') return end_of_line();  // a key alone sets nothing
    ++pos_;
    // Only blanks are skipped, not line ends; otherwise "A=" followed by "B=" would take the next
    // line as A's value.
    skip_blanks();
    std::string value;
    if (peek() == '\'') {
      if (!quoted('\'', value)) return false;
    } else if (peek() == '"') {
      if (!quoted('"', value)) return false;
      // Escapes are decoded before expansion. Single-quoted values skip this step, so "${" stays
      // in them as written.
      value = expand(value);
    } else {
      value = expand(unquoted());
    }
    skip_blanks();
    if (peek() == '#') {
      while (pos_ < text_.size() && !is_line_end(text_[pos_])) ++pos_;
    }
    // Anything but a comment after a closing quote rejects the whole statement: A='x' junk sets
    // nothing.
    if (!end_of_line()) return false;
    // Storing comes after expansion, so in A=${A}/y the reference yields the previous value of A.
    if (!values_.contains(key)) order_.push_back(key);
    values_[key] = std::move(value);
    return true;
  }

  // Expects pos_ on the opening quote and leaves it just past the closing one. Returns false when
  // the text ends first, with pos_ at the end for run to rewind.
  bool quoted(char quote, std::string& out) {
    ++pos_;
    while (pos_ < text_.size() && text_[pos_] != quote) {
      char c = text_[pos_];
      if (c == '\\' && pos_ + 1 < text_.size()) {
        const char next = text_[pos_ + 1];
        // Zero means that the pair is not an escape: the backslash is then kept and the next
        // character handled normally, so \q stays as two characters. A decoded pair is passed over
        // whole, which keeps an escaped quote from closing the value.
        const char decoded = quote == '"' ? double_quote_escape(next) : (next == '\\' || next == '\'' ? next : 0);
        if (decoded != 0) {
          out += decoded;
          pos_ += 2;
          continue;
        }
      }
      out += c;
      ++pos_;
    }
    if (pos_ >= text_.size()) return false;
    ++pos_;
    return true;
  }

  static char double_quote_escape(char c) {
    switch (c) {
      case '\\': return '\\';
      case '\'': return '\'';
      case '"': return '"';
      case 'a': return '\a';
      case 'b': return '\b';
      case 'f': return '\f';
      case 'n': return '\n';
      case 'r': return '\r';
      case 't': return '\t';
      case 'v': return '\v';
      default: return 0;
    }
  }

  std::string unquoted() {
    const std::size_t start = pos_;
    while (pos_ < text_.size() && !is_line_end(text_[pos_])) ++pos_;
    std::string value(text_.substr(start, pos_ - start));
    // A "#" after a blank starts a comment; one inside a word is part of the value.
    for (std::size_t i = 1; i < value.size(); ++i) {
      if (value[i] == '#' && is_blank(value[i - 1])) {
        value.resize(i);
        break;
      }
    }
    while (!value.empty() && is_blank(value.back())) value.pop_back();
    return value;
  }

  // Replaces references in one pass; inserted text is not scanned again. The first "}" ends a
  // reference, and a "${" without one is copied as it is.
  std::string expand(const std::string& value) const {
    std::string out;
    for (std::size_t i = 0; i < value.size(); ++i) {
      if (value[i] == '$' && i + 1 < value.size() && value[i + 1] == '{') {
        const auto close = value.find('}', i + 2);
        if (close != std::string::npos) {
          const std::string inner = value.substr(i + 2, close - i - 2);
          const auto split = inner.find(":-");
          // For "MISSING:-fallback" the split is at 7, so the name is "MISSING" and the default
          // starts at 9. Without ":-" the split is npos and the whole text is the name.
          const std::string name = inner.substr(0, split);
          // A variable that is set but empty counts as found, so its default is not used.
          if (auto found = lookup(name)) {
            out += *found;
          } else if (split != std::string::npos) {
            out += inner.substr(split + 2);
          }
          i = close;
          continue;
        }
      }
      out += value[i];
    }
    return out;
  }

  std::optional<std::string> lookup(const std::string& name) const {
    if (auto it = values_.find(name); it != values_.end()) return it->second;
    // An empty std::function would throw when called, so it is treated as an environment with no
    // variables.
    return environment_ ? environment_(name) : std::nullopt;
  }

  char peek() const { return pos_ < text_.size() ? text_[pos_] : '\0'; }
  void skip_blanks() {
    while (pos_ < text_.size() && is_blank(text_[pos_])) ++pos_;
  }
  bool end_of_line() {
    skip_blanks();
    if (pos_ >= text_.size()) return true;
    if (!is_line_end(text_[pos_])) return false;
    // Takes "\r\n" as one line end.
    if (text_[pos_] == '\r' && pos_ + 1 < text_.size() && text_[pos_ + 1] == '\n') ++pos_;
    ++pos_;
    return true;
  }
  // Stops on the line end itself, which the whitespace loop in run then consumes.
  void skip_rest_of_line() {
    while (pos_ < text_.size() && !is_line_end(text_[pos_])) ++pos_;
  }

  std::string_view text_;
  const EnvironmentLookup& environment_;
  std::size_t pos_ = 0;
  std::map<std::string, std::string> values_;
  std::vector<std::string> order_;
};

}  // namespace

DotenvEntries parse_dotenv(std::string_view text, const EnvironmentLookup& environment) {
  return Parser(text, environment).run();
}

std::optional<DotenvEntries> read_dotenv_file(const std::filesystem::path& path) {
  std::error_code ec;
  if (!std::filesystem::exists(path, ec)) return std::nullopt;
  // On Linux a directory can be opened as a stream and fails only when read, so it is refused here
  // with a precise error.
  if (std::filesystem::is_directory(path, ec)) {
    throw std::system_error(EISDIR, std::generic_category(), "cannot read " + path.string());
  }
  // Cleared so that an error left by an earlier call is not reported as this one's; EIO stands in
  // when the open sets none.
  errno = 0;
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::system_error(errno != 0 ? errno : EIO, std::generic_category(), "cannot read " + path.string());
  std::ostringstream content;
  content << in.rdbuf();
  // Only the input stream is tested. An empty file sets failbit on `content`, which is no error
  // and gives an empty list.
  if (in.bad()) throw std::system_error(EIO, std::generic_category(), "cannot read " + path.string());
  const std::string text = content.str();
  if (utils::first_invalid_utf8(text)) throw std::runtime_error("'" + path.string() + "' is not valid UTF-8 text");
  return parse_dotenv(text, [](const std::string& name) -> std::optional<std::string> {
    const char* value = std::getenv(name.c_str());
    return value != nullptr ? std::optional<std::string>(value) : std::nullopt;
  });
}

}  // namespace ai_service_common::config
