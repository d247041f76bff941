/*
 * Builds replies from the request and the configured behaviour alone, with no state kept between
 * calls, so equal requests get equal answers. A request enters through builtin_inference_reply,
 * which picks the route, has read_strings decode the body, and then turns the texts or files into
 * results one by one in request order. Splitting into words is shared by the token count and the
 * chunking, so the two agree on what a token is. A body that cannot be read ends the request early
 * with a 422 reply.
 */
#include "tests/fakes/fake_inference_answers.h"

#include "ai_service_common/record/json.h"

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace ai_service::testing {
namespace {

using ai_service_common::record::MalformedJsonError;
using ai_service_common::record::parse_json;

// Covers ASCII blanks only: a Unicode space such as U+00A0 counts as part of a token.
bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// UTF-8 bytes after the first of a character have the form 10xxxxxx. For "é" (C3 A9), C3 is not a
// continuation byte and A9 is, so the character counts once.
bool is_continuation_byte(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// A token of the fake is a run of non-blank characters. Offsets are counted in code points,
// as the real server counts them, so that callers meet non-ASCII text as they would there.
struct Token {
  std::size_t byte_begin;
  std::size_t byte_end;
  std::int64_t char_begin;
  std::int64_t char_end;
};

// Walks the bytes once, keeping a byte and a code point position side by side. For "é b" the
// tokens are bytes 0-2, characters 0-1, and bytes 3-4, characters 2-3; the ends are exclusive.
std::vector<Token> tokens_of(std::string_view text) {
  std::vector<Token> tokens;
  std::int64_t chars = 0;
  std::optional<Token> open;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    // Skipping here leaves `chars` unchanged and means that tokens open and close only at the
    // first byte of a character, so a cut at these offsets never splits one in valid UTF-8.
    if (is_continuation_byte(c)) continue;
    if (is_blank(c)) {
      if (open) {
        open->byte_end = i;
        open->char_end = chars;
        tokens.push_back(*open);
        open.reset();
      }
    } else if (!open) {
      // The two zeros are placeholders until a blank or the end of the text closes the token.
      open = Token{i, 0, chars, 0};
    }
    ++chars;
  }
  // Without this, a last word with no blank after it would be lost.
  if (open) {
    open->byte_end = text.size();
    open->char_end = chars;
    tokens.push_back(*open);
  }
  return tokens;
}

std::int64_t code_points(std::string_view text) {
  std::int64_t count = 0;
  for (char c : text) count += is_continuation_byte(c) ? 0 : 1;
  return count;
}

// Element 0 is the code point count, which a test can predict by hand; the others come from a hash
// of the bytes. A dimension of zero or less gives an empty array.
Json vector_of(std::string_view text, int dimension) {
  std::uint64_t hash = 1469598103934665603ULL;  // FNV-1a
  // The cast keeps bytes above 0x7F from being sign-extended where char is signed, which would
  // change the hash between platforms.
  for (char c : text) hash = (hash ^ static_cast<unsigned char>(c)) * 1099511628211ULL;
  Json vector = Json::array();
  for (int i = 0; i < dimension; ++i) {
    if (i == 0) {
      vector.push_back(static_cast<double>(code_points(text)));
    } else {
      hash = hash * 6364136223846793005ULL + 1442695040888963407ULL;
      // The shift leaves 24 bits, so dividing by 2^24 gives a value from 0 up to but not including
      // 1, which a double holds exactly.
      vector.push_back(static_cast<double>(hash >> 40) / static_cast<double>(1ULL << 24));
    }
  }
  return vector;
}

// Groups consecutive tokens without overlap: five tokens at two per chunk give pieces of 2, 2 and
// 1. A text with no tokens gives an empty array.
Json chunks_of(std::string_view text, int chunk_tokens) {
  const auto tokens = tokens_of(text);
  // At least 1, since a step of zero would keep the loop below from ever advancing.
  const std::size_t per_chunk = chunk_tokens > 0 ? static_cast<std::size_t>(chunk_tokens) : 1;
  Json chunks = Json::array();
  for (std::size_t first = 0; first < tokens.size(); first += per_chunk) {
    const std::size_t last = std::min(tokens.size(), first + per_chunk) - 1;
    const auto& begin = tokens[first];
    const auto& end = tokens[last];
    // The text is cut from the original, so the blanks between the tokens of a piece are kept as
    // they were.
    chunks.push_back({{"text", std::string(text.substr(begin.byte_begin, end.byte_end - begin.byte_begin))},
                      {"start_index", begin.char_begin},
                      {"end_index", end.char_end},
                      {"token_count", static_cast<std::int64_t>(last - first + 1)}});
  }
  return chunks;
}

FakeReply unprocessable(const std::string& field, const std::string& message, const std::string& type) {
  return FakeReply::json({{"detail", Json::array({{{"loc", {"body", field}}, {"msg", message}, {"type", type}}})}},
                         422);
}

// The member `field` of a JSON object body as a list of strings, or the 422 reply to send.
std::optional<FakeReply> read_strings(const std::string& body, const std::string& field,
                                      std::vector<std::string>& out) {
  // An empty result means success. On a refusal `out` may already hold the items before the bad
  // one, so callers must return the reply without using it.
  Json parsed;
  try {
    parsed = parse_json(body);
  } catch (const MalformedJsonError&) {
    return FakeReply::json({{"detail", Json::array({{{"loc", {"body"}}, {"msg", "JSON decode error"},
                                                     {"type", "json_invalid"}}})}},
                           422);
  }
  if (!parsed.is_object() || !parsed.contains(field)) return unprocessable(field, "Field required", "missing");
  if (!parsed[field].is_array()) return unprocessable(field, "Input should be a valid list", "list_type");
  for (const auto& item : parsed[field]) {
    if (!item.is_string()) return unprocessable(field, "Input should be a valid string", "string_type");
    out.push_back(item.get<std::string>());
  }
  return std::nullopt;
}

}  // namespace

// The checks run in order: a GET to a POST route such as "/embeddings" falls to the first 404, and
// an unknown POST route reaches the last one.
FakeReply builtin_inference_reply(const FakeInferenceBehaviour& behaviour, const std::string& method,
                                  const std::string& path, const std::string& body) {
  if (method == "GET" && path == "/version") return FakeReply::success({{"version", behaviour.version}});
  if (method != "POST") return FakeReply::json({{"detail", "Not Found"}}, 404);
  // The body is not looked at on these routes, so an empty or malformed one succeeds too.
  if (path == "/acquire_resource" || path == "/release_resource" || path == "/detect" ||
      path == "/language-config") {
    return FakeReply::success();
  }
  const bool embedding_route = path == "/embeddings" || path == "/token_length" || path == "/chunk_texts";
  if (embedding_route) {
    std::vector<std::string> texts;
    if (auto refusal = read_strings(body, "texts", texts)) return *refusal;
    Json results = Json::array();
    for (const auto& text : texts) {
      if (path == "/embeddings") {
        results.push_back(vector_of(text, behaviour.embedding_dimension));
      } else if (path == "/token_length") {
        results.push_back(static_cast<std::int64_t>(tokens_of(text).size()));
      } else {
        results.push_back(chunks_of(text, behaviour.chunk_tokens));
      }
    }
    const char* member = path == "/embeddings" ? "embeddings" : path == "/token_length" ? "tokens_length" : "text_chunks";
    return FakeReply::success({{member, results}});
  }
  if (path == "/task") {
    std::vector<std::string> files;
    if (auto refusal = read_strings(body, "files", files)) return *refusal;
    Json results = Json::object();
    for (const auto& file : files) {
      // `behaviour` is const, so a lookup cannot create a missing member; presence has to be
      // checked first. A file requested twice still gives one member, as results are keyed by
      // name.
      const bool given = behaviour.task_results.is_object() && behaviour.task_results.contains(file);
      results[file] = given ? behaviour.task_results[file] : Json(behaviour.name + " result for " + file);
    }
    return FakeReply::success({{"data", {{"results", results}, {"failed_files", Json::array()}}}});
  }
  return FakeReply::json({{"detail", "Not Found"}}, 404);
}

}  // namespace ai_service::testing
