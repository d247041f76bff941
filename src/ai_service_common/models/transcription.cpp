#include "ai_service_common/models/transcription.h"

#include <fmt/format.h>

namespace ai_service_common::models {

// fmt rounds fixed precision from the exact binary value, ties to even, as the text form asks.
std::string to_string(const Sentence& sentence) {
  return fmt::format("[{:.2f}s -> {:.2f}s] {}", sentence.start, sentence.end, sentence.text);
}

std::string to_string(const Subtitle& subtitle) {
  std::string out;
  for (std::size_t i = 0; i < subtitle.sentences.size(); ++i) {
    if (i > 0) out += '\n';
    out += to_string(subtitle.sentences[i]);
  }
  return out;
}

std::ostream& operator<<(std::ostream& out, const Sentence& sentence) { return out << to_string(sentence); }

std::ostream& operator<<(std::ostream& out, const Subtitle& subtitle) { return out << to_string(subtitle); }

}  // namespace ai_service_common::models
