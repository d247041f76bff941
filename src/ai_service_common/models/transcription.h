// Results of the transcription server (its reply to the common file-task request): the timed
// sentences of each transcribed file, with their readable text form ("[62.12s -> 63.00s]
// text", one line per sentence).
//
// Thread safety: plain value types; free functions without shared state.
#pragma once

#include "ai_service_common/models/response/app_response.h"
#include "ai_service_common/record/record.h"

#include <cstddef>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace ai_service_common::models {

// One transcribed sentence; times in seconds. Nothing requires start <= end.
struct Sentence {
  static constexpr std::string_view record_name = "Sentence";
  std::string text;
  double start = 0.0;
  double end = 0.0;

  template <class Self, class V>
  static void fields(Self& self, V& v) {
    v("text", self.text, record::Required{});
    v("start", self.start, record::Required{});
    v("end", self.end, record::Required{});
  }
  bool operator==(const Sentence&) const = default;
};

// The transcript of one file, its sentences in the order of the audio.
struct Subtitle {
  static constexpr std::string_view record_name = "Subtitle";
  std::vector<Sentence> sentences;

  std::size_t size() const noexcept { return sentences.size(); }

  template <class Self, class V>
  static void fields(Self& self, V& v) {
    v("sentences", self.sentences, record::Required{});
  }
  bool operator==(const Subtitle&) const = default;
};

// The outcome of one transcription request, keyed by each path as the request listed it.
struct TranscriptionTaskResult {
  static constexpr std::string_view record_name = "TranscriptionTaskResult";
  record::OrderedMap<Subtitle> results;  // required when read
  std::vector<std::string> failed_files;

  template <class Self, class V>
  static void fields(Self& self, V& v) {
    v("results", self.results, record::Required{});
    v("failed_files", self.failed_files);
  }
  bool operator==(const TranscriptionTaskResult&) const = default;
};

// The transcription server's reply to POST "/task".
struct TranscriptionTaskResponse : response::AppResponse {
  static constexpr std::string_view record_name = "TranscriptionTaskResponse";
  TranscriptionTaskResult data;

  template <class Self, class V>
  static void fields(Self& self, V& v) {
    AppResponse::fields(self, v);
    v("data", self.data, record::Required{});
  }
};

// "[<start>s -> <end>s] <text>", each time rounded half-to-even from its exact binary value
// to two decimals ("62.12" for 62.125, "-0.00" for -0.001).
std::string to_string(const Sentence& sentence);

// The text forms of the sentences joined by "\n", without a final line end.
std::string to_string(const Subtitle& subtitle);

std::ostream& operator<<(std::ostream& out, const Sentence& sentence);
std::ostream& operator<<(std::ostream& out, const Subtitle& subtitle);

}  // namespace ai_service_common::models
