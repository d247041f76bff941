// The one way the service measures and cuts text with the embedding server. Tokenising, the
// chunk size and the overlap belong to the server: texts go out whole and unchanged, and only
// what comes back is filtered.
//
// Each call of chunk_and_filter_texts or get_tokens_length makes its own resource context
// (and with it its own connection): acquire, one work request, release, the release also
// after a failed work request (run_in_context logs "Exception occurred in the context: ..."
// first). A failed acquire sends nothing more. Nothing is caught here: every failure of the
// client, of a reply's validation or of the request record reaches the caller.
//
// `environment` is where the client waits between its attempts and where it logs; the
// defaults are the system clock and the service's main log.
//
// Thread safety: stateless; calls share nothing. Ownership: results are new values.
#pragma once

#include "ai_service/socket_request_wrapper/socket_request_config.h"
#include "ai_service_common/models/embedding_task.h"

#include <cstdint>
#include <string>
#include <vector>

namespace ai_service::utils::chunker {

using ai_service::socket_request_wrapper::ClientEnvironment;
using ai_service_common::models::DetailedTextChunk;

// Has the embedding server cut `texts` in one "/chunk_texts" request and keeps, per text and
// in the server's order, the chunks whose token_count is strictly below the setting
// max_allowed_chunk_embedding_size (read before any request). A text whose chunks are all
// too large gets an empty list. An empty text is refused with "Texts should not be empty"
// inside the context (the release is still sent). The result holds one list per list of
// the reply, as many as the server sent.
std::vector<std::vector<DetailedTextChunk>> chunk_and_filter_texts(const std::vector<std::string>& texts,
                                                                   ClientEnvironment environment = {});

// chunk_and_filter_texts of the one text `text`, checked: throws std::runtime_error when the
// reply does not hold exactly one chunk list.
std::vector<DetailedTextChunk> chunk_and_filter_text(const std::string& text, ClientEnvironment environment = {});

// The token count of every string, at its position: the non-empty strings go out in one
// "/token_length" request (an empty list included), each empty string counts 0. Counts and
// strings are paired up to the shorter list: a missing count leaves 0, a surplus count is
// ignored.
std::vector<std::int64_t> get_tokens_length(const std::vector<std::string>& strings,
                                            ClientEnvironment environment = {});

// Check if the text block is too long: token_length > chunk_size.
bool is_long_text_block(std::int64_t token_length, std::int64_t chunk_size) noexcept;

}  // namespace ai_service::utils::chunker
