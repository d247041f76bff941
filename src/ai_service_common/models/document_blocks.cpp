/*
 * Supports reading and writing document blocks: list views of the optional base members, the check
 * that a block's "block_type" is its own, and the JSON form of a sparse-table cell. The checks
 * report failure in two ways: the kind check throws a FieldError, while the cell reader records
 * errors in the context and returns false.
 */
#include "ai_service_common/models/document_blocks.h"

#include "ai_service_common/models/empty_value.h"

namespace ai_service_common::models {

std::vector<record::Json> BaseDocumentBlock::highlight_list() const {
  if (is_empty_value(highlight)) return {};
  return {highlight};
}

std::vector<DocumentMetadata> BaseDocumentBlock::metadata_list() const {
  if (!metadata) return {};
  return {*metadata};
}

}  // namespace ai_service_common::models

namespace ai_service_common::models::detail {

// A "block_type" of "image" read into a TextBlock fails with "Input should be 'text'". The string
// test comes first because get_ref throws on a value of another type.
record::Json check_own_block_type(const record::Json& raw, DocumentBlockType own) {
  const std::string_view value = record::enum_value(own);
  if (!raw.is_string() || raw.get_ref<const std::string&>() != value) {
    throw record::FieldError(fmt::format("Input should be '{}'", value), "literal_error");
  }
  return raw;
}

}  // namespace ai_service_common::models::detail

namespace ai_service_common::record {

Json Codec<models::SparseTableCell>::write(const models::SparseTableCell& cell) {
  return Json::array({std::get<0>(cell), std::get<1>(cell), std::get<2>(cell)});
}

// Reads into a local cell, so `out` stays untouched on failure.
bool Codec<models::SparseTableCell>::read(const Json& j, models::SparseTableCell& out, ReadContext& ctx) {
  if (!j.is_array()) {
    ctx.fail("Input should be a valid tuple", "tuple_type");
    return false;
  }
  // Only a longer array is refused here; a shorter one goes on, so that [7] reports a missing item
  // at both 1 and 2.
  if (j.size() > 3) {
    ctx.fail(fmt::format("Tuple should have at most 3 items after validation, not {}", j.size()), "too_long");
    return false;
  }
  // The context may already hold errors from earlier input, so success is judged by whether the
  // count grew.
  const auto before = ctx.error_count();
  models::SparseTableCell cell;
  auto element = [&](std::size_t index, auto& value) {
    // Held until the lambda returns, so that a failure below is placed at this index.
    auto scope = ctx.at(index);
    if (index >= j.size()) {
      ctx.fail("Field required", "missing");
    } else {
      Codec<std::decay_t<decltype(value)>>::read(j[index], value, ctx);
    }
  };
  // All three are read even after a failure, which reports every bad item in one pass.
  element(0, std::get<0>(cell));
  element(1, std::get<1>(cell));
  element(2, std::get<2>(cell));
  if (ctx.error_count() != before) return false;
  out = std::move(cell);
  return true;
}

}  // namespace ai_service_common::record
