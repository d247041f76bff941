// The blocks of a parsed document: titles, running text, images, full and sparse tables,
// comments, notes, and the raw-file block that points at a file holding the content itself.
//
// Every block starts with the two base members "highlight" (any JSON value, kept as read so
// that it is written back unchanged) and "metadata" (the block's page, or null), then
// "block_type" and its own members. A block accepts only its own kind on reading; in code,
// `block_type` is initialised to that kind and is expected to stay so.
//
// `BlockInfo` reads a block by its "block_type" member: the selected record alone validates
// the element, so a failure names the element and the member at fault.
//
// Thread safety: plain value types.
#pragma once

#include "ai_service_common/record/record.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <variant>
#include <vector>

namespace ai_service_common::models {

// The kind of file that a document was parsed from.
enum class DocumentType { PDF, DOCUMENT, SLIDES, SPREADSHEET, IMAGE, AUDIO, VIDEO, PLAIN_TEXT };

// The kind of a block.
enum class DocumentBlockType { TITLE, TEXT, IMAGE, FULL_TABLE, SPARSE_TABLE, COMMENT, NOTE, RAW_FILE };

}  // namespace ai_service_common::models

namespace ai_service_common::record {

template <>
struct EnumTraits<models::DocumentType> {
  using E = models::DocumentType;
  static constexpr std::string_view type_name = "DocumentType";
  static constexpr std::array entries{
      EnumEntry<E>{E::PDF, "PDF", "pdf"},
      EnumEntry<E>{E::DOCUMENT, "DOCUMENT", "document"},
      EnumEntry<E>{E::SLIDES, "SLIDES", "slides"},
      EnumEntry<E>{E::SPREADSHEET, "SPREADSHEET", "spreadsheet"},
      EnumEntry<E>{E::IMAGE, "IMAGE", "image"},
      EnumEntry<E>{E::AUDIO, "AUDIO", "audio"},
      EnumEntry<E>{E::VIDEO, "VIDEO", "video"},
      EnumEntry<E>{E::PLAIN_TEXT, "PLAIN_TEXT", "plain_text"},
  };
};

template <>
struct EnumTraits<models::DocumentBlockType> {
  using E = models::DocumentBlockType;
  static constexpr std::string_view type_name = "DocumentBlockType";
  static constexpr std::array entries{
      EnumEntry<E>{E::TITLE, "TITLE", "title"},
      EnumEntry<E>{E::TEXT, "TEXT", "text"},
      EnumEntry<E>{E::IMAGE, "IMAGE", "image"},
      EnumEntry<E>{E::FULL_TABLE, "FULL_TABLE", "full_table"},
      EnumEntry<E>{E::SPARSE_TABLE, "SPARSE_TABLE", "sparse_table"},
      EnumEntry<E>{E::COMMENT, "COMMENT", "comment"},
      EnumEntry<E>{E::NOTE, "NOTE", "note"},
      EnumEntry<E>{E::RAW_FILE, "RAW_FILE", "raw_file"},
  };
};

}  // namespace ai_service_common::record

namespace ai_service_common::models {

// Where a block lies by page; carried, never read by the service.
struct DocumentMetadata {
  static constexpr std::string_view record_name = "DocumentMetadata";
  std::int64_t page_number = 0;

  template <class Self, class V>
  static void fields(Self& self, V& v) {
    v("page_number", self.page_number, record::Required{});
  }
  bool operator==(const DocumentMetadata&) const = default;
};

// The two members every block starts with.
struct BaseDocumentBlock {
  record::Json highlight;  // null unless the parser gave one
  std::optional<DocumentMetadata> metadata;

  // The highlight as a list: itself alone when the block has one (set and not an empty
  // value, empty_value.h), else empty.
  std::vector<record::Json> highlight_list() const;
  // The metadata as a list: itself alone when present, else empty.
  std::vector<DocumentMetadata> metadata_list() const;

  template <class Self, class V>
  static void fields(Self& self, V& v) {
    v("highlight", self.highlight);
    v("metadata", self.metadata);
  }
  bool operator==(const BaseDocumentBlock&) const = default;
};

namespace detail {

// Refuses, before the type check, a "block_type" other than the block's own kind.
record::Json check_own_block_type(const record::Json& raw, DocumentBlockType own);

// A block of kind K: the base members, then "block_type", then the block's own members.
template <DocumentBlockType K>
struct KindedBlock : BaseDocumentBlock {
  static constexpr DocumentBlockType kind = K;
  DocumentBlockType block_type = K;

  template <class Self, class V>
  static void base_fields(Self& self, V& v) {
    BaseDocumentBlock::fields(self, v);
    v("block_type", self.block_type, record::Required{},
      record::Before{[](const record::Json& raw) { return check_own_block_type(raw, K); }});
  }
  bool operator==(const KindedBlock&) const = default;
};

}  // namespace detail

struct TitleBlock : detail::KindedBlock<DocumentBlockType::TITLE> {
  static constexpr std::string_view record_name = "TitleBlock";
  std::string text;
  std::optional<std::int64_t> level;  // the parser's numbering; never read

  template <class Self, class V>
  static void fields(Self& self, V& v) {
    base_fields(self, v);
    v("text", self.text, record::Required{});
    v("level", self.level);
  }
  bool operator==(const TitleBlock&) const = default;
};

struct TextBlock : detail::KindedBlock<DocumentBlockType::TEXT> {
  static constexpr std::string_view record_name = "TextBlock";
  std::string text;

  template <class Self, class V>
  static void fields(Self& self, V& v) {
    base_fields(self, v);
    v("text", self.text, record::Required{});
  }
  bool operator==(const TextBlock&) const = default;
};

struct ImageBlock : detail::KindedBlock<DocumentBlockType::IMAGE> {
  static constexpr std::string_view record_name = "ImageBlock";
  std::string image_path;
  std::optional<std::string> description;  // the parser's text about the image; never read

  template <class Self, class V>
  static void fields(Self& self, V& v) {
    base_fields(self, v);
    v("image_path", self.image_path, record::Required{});
    v("description", self.description);
  }
  bool operator==(const ImageBlock&) const = default;
};

// The whole table by rows, the first row being the header; rows may differ in length.
struct FullTableBlock : detail::KindedBlock<DocumentBlockType::FULL_TABLE> {
  static constexpr std::string_view record_name = "FullTableBlock";
  std::vector<std::vector<std::string>> table_data;

  template <class Self, class V>
  static void fields(Self& self, V& v) {
    base_fields(self, v);
    v("table_data", self.table_data, record::Required{});
  }
  bool operator==(const FullTableBlock&) const = default;
};

// One cell of a sparse table: two integers that place it (the parser's meaning), its text.
using SparseTableCell = std::tuple<std::int64_t, std::int64_t, std::string>;

struct SparseTableBlock : detail::KindedBlock<DocumentBlockType::SPARSE_TABLE> {
  static constexpr std::string_view record_name = "SparseTableBlock";
  std::string table_name;
  std::vector<SparseTableCell> table_data;

  template <class Self, class V>
  static void fields(Self& self, V& v) {
    base_fields(self, v);
    v("table_name", self.table_name, record::Required{});
    v("table_data", self.table_data, record::Required{});
  }
  bool operator==(const SparseTableBlock&) const = default;
};

struct CommentBlock : detail::KindedBlock<DocumentBlockType::COMMENT> {
  static constexpr std::string_view record_name = "CommentBlock";
  std::string text;

  template <class Self, class V>
  static void fields(Self& self, V& v) {
    base_fields(self, v);
    v("text", self.text, record::Required{});
  }
  bool operator==(const CommentBlock&) const = default;
};

struct NoteBlock : detail::KindedBlock<DocumentBlockType::NOTE> {
  static constexpr std::string_view record_name = "NoteBlock";
  std::string text;

  template <class Self, class V>
  static void fields(Self& self, V& v) {
    base_fields(self, v);
    v("text", self.text, record::Required{});
  }
  bool operator==(const NoteBlock&) const = default;
};

// Points at the file that holds the content itself (an image, audio or video file).
struct RawFileBlock : detail::KindedBlock<DocumentBlockType::RAW_FILE> {
  static constexpr std::string_view record_name = "RawFileBlock";
  std::string file_path;

  template <class Self, class V>
  static void fields(Self& self, V& v) {
    base_fields(self, v);
    v("file_path", self.file_path, record::Required{});
  }
  bool operator==(const RawFileBlock&) const = default;
};

// Any one block, in the order of DocumentBlockType.
using BlockInfo = std::variant<TitleBlock, TextBlock, ImageBlock, FullTableBlock, SparseTableBlock, CommentBlock,
                               NoteBlock, RawFileBlock>;

// The blocks that carry a `text` member.
using TextualBlockType = std::variant<TitleBlock, TextBlock, CommentBlock, NoteBlock>;

// The kind of any block of a union.
template <class... Blocks>
DocumentBlockType block_type_of(const std::variant<Blocks...>& block) {
  return std::visit([](const auto& b) { return b.block_type; }, block);
}

}  // namespace ai_service_common::models

namespace ai_service_common::record {

// A sparse-table cell: an array of exactly integer, integer, text.
template <>
struct Codec<models::SparseTableCell> {
  static Json write(const models::SparseTableCell& cell);
  static bool read(const Json& j, models::SparseTableCell& out, ReadContext& ctx);
};

namespace detail {

// Reads a union of blocks by the element's "block_type": the member whose kind it names
// validates the element alone.
template <class... Blocks>
struct BlockUnionCodec {
  using Union = std::variant<Blocks...>;

  static Json write(const Union& v) {
    return std::visit([](const auto& b) { return Codec<std::decay_t<decltype(b)>>::write(b); }, v);
  }

  static bool read(const Json& j, Union& out, ReadContext& ctx) {
    if (!j.is_object()) {
      ctx.fail("Input should be a valid dictionary or object to extract fields from", "model_attributes_type");
      return false;
    }
    const auto tag = j.find("block_type");
    if (tag == j.end()) {
      ctx.fail("Unable to extract tag using discriminator 'block_type'", "union_tag_not_found");
      return false;
    }
    bool matched = false;
    bool ok = false;
    (try_kind<Blocks>(j, *tag, out, ctx, matched, ok), ...);
    if (!matched) {
      std::string expected;
      ((expected += (expected.empty() ? "" : ", ") + fmt::format("'{}'", enum_value(Blocks::kind))), ...);
      const std::string given = tag->is_string() ? tag->get<std::string>() : tag->dump();
      ctx.fail(fmt::format("Input tag '{}' found using 'block_type' does not match any of the expected tags: {}",
                           given, expected),
               "union_tag_invalid");
    }
    return ok;
  }

 private:
  template <class Block>
  static void try_kind(const Json& j, const Json& tag, Union& out, ReadContext& ctx, bool& matched, bool& ok) {
    if (matched || !tag.is_string() || tag.get_ref<const std::string&>() != enum_value(Block::kind)) return;
    matched = true;
    Block block;
    ok = Codec<Block>::read(j, block, ctx);
    if (ok) out = std::move(block);
  }
};

}  // namespace detail

template <>
struct Codec<models::BlockInfo> : detail::BlockUnionCodec<models::TitleBlock, models::TextBlock, models::ImageBlock,
                                                          models::FullTableBlock, models::SparseTableBlock,
                                                          models::CommentBlock, models::NoteBlock,
                                                          models::RawFileBlock> {};

template <>
struct Codec<models::TextualBlockType>
    : detail::BlockUnionCodec<models::TitleBlock, models::TextBlock, models::CommentBlock, models::NoteBlock> {};

}  // namespace ai_service_common::record
