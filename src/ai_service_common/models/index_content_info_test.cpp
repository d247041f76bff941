/*
 * Checks how a whole document is read, refused and written. One fixture with each block kind goes
 * from text to records and back to the same bytes; smaller inputs cover defaults, dropped members,
 * failure positions and raw control characters. Refusals are compared as complete lists of
 * location and message, so a changed wording, order or number of failures breaks a test. The tests
 * share only the constant fixture and can run in any order.
 */
#include "ai_service_common/models/index_content_info.h"

#include "ai_service_common/models/test_support.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace ai_service_common::models {
namespace {

using testing::Failure;
using testing::failures_of;

// A document as the service writes it: every block kind, non-ASCII text, white space kept,
// and highlights of several JSON forms (nested objects, integers, a float).
constexpr std::string_view kEveryBlockKind = R"JSON(
{
    "index_content_type": "document",
    "blocks": [
        {
            "highlight": {
                "page": 1,
                "boxes": [
                    {
                        "x": 10,
                        "y": -2,
                        "w": 0.25
                    }
                ],
                "nested": {
                    "a": {
                        "b": [
                            1,
                            2,
                            {
                                "c": null
                            }
                        ]
                    },
                    "flag": true
                }
            },
            "metadata": {
                "page_number": 1
            },
            "block_type": "title",
            "text": "Übersicht – 概要",
            "level": 2
        },
        {
            "highlight": [
                {
                    "start": 0,
                    "end": 12
                },
                {
                    "start": 20,
                    "end": 31
                }
            ],
            "metadata": null,
            "block_type": "text",
            "text": "  Grüße aus Zürich\n\tnächste Zeile  "
        },
        {
            "highlight": "p2",
            "metadata": {
                "page_number": 2
            },
            "block_type": "image",
            "image_path": "/tmp/out/图片 1.png",
            "description": null
        },
        {
            "highlight": 7,
            "metadata": null,
            "block_type": "full_table",
            "table_data": [
                [
                    "Name",
                    "Größe"
                ],
                [
                    "a"
                ],
                [],
                [
                    "b",
                    "2",
                    "extra"
                ]
            ]
        },
        {
            "highlight": null,
            "metadata": null,
            "block_type": "sparse_table",
            "table_name": "Tabelle 1",
            "table_data": [
                [
                    0,
                    0,
                    "x"
                ],
                [
                    3,
                    -1,
                    "ÿ"
                ]
            ]
        },
        {
            "highlight": {},
            "metadata": null,
            "block_type": "comment",
            "text": "Kommentar 💬"
        },
        {
            "highlight": [],
            "metadata": null,
            "block_type": "note",
            "text": ""
        },
        {
            "highlight": 1.5,
            "metadata": null,
            "block_type": "raw_file",
            "file_path": "media/clip.mp4"
        }
    ]
})JSON";

// The fixture must stay exactly as the writer lays it out: indented by four spaces, members in
// declared order, non-ASCII characters unescaped, and no line end after the last brace. Any other
// layout would read just as well but fail the final comparison.
TEST(IndexContentInfoTest, EveryBlockKindReadsAndWritesBackByteForByte) {
  // Without dropping that first character the text would start with a line end, which the parser
  // skips as white space but the written form does not have.
  const std::string_view file_form = kEveryBlockKind.substr(1);  // the raw string opens with a line end
  const IndexContentInfo doc = parse_index_content_info(file_form);
  // Fatal on purpose: the lines below index into `blocks`, and a shorter vector would be read out
  // of bounds.
  ASSERT_EQ(doc.blocks.size(), 8u);
  // The blocks of the fixture stand in the order of the variant's alternatives and of the enum's
  // entries, so position i must equal both indexes. For example the sparse table is element 4,
  // alternative 4 and enum entry 4. Adding a kind or moving a block means changing all three
  // together.
  for (std::size_t i = 0; i < doc.blocks.size(); ++i) {
    EXPECT_EQ(doc.blocks[i].index(), i) << "each element is read as the record its block_type names";
    // Compares the kind reported for the block with the alternative that holds it, so the two
    // cannot drift apart unnoticed.
    EXPECT_EQ(record::enum_index(block_type_of(doc.blocks[i])), i);
  }
  // std::get throws std::bad_variant_access if the block was read as another kind, which ends the
  // test here even though the checks in the loop let it go on.
  const auto& title = std::get<TitleBlock>(doc.blocks[0]);
  EXPECT_EQ(title.text, "Übersicht – 概要");
  EXPECT_EQ(title.level, 2);
  // In the raw fixture the \n and \t are JSON escapes of two characters each; in this ordinary
  // literal they are the real line feed and tab the parser makes of them. Leading and trailing
  // spaces must survive as well.
  EXPECT_EQ(std::get<TextBlock>(doc.blocks[1]).text, "  Grüße aus Zürich\n\tnächste Zeile  ");
  // The -1 shows that cell positions are plain integers with no lower bound applied on reading.
  EXPECT_EQ(std::get<SparseTableBlock>(doc.blocks[4]).table_data[1], (SparseTableCell{3, -1, "ÿ"}));
  // Covers what the checks above leave out: the free-form highlights must keep their member order
  // and number form, so 7 stays an integer and 1.5 a float, and null, {} and [] stay distinct.
  EXPECT_EQ(record::dump_file_form(record::to_json(doc)), file_form);
}

// Members left out of the input are written back as null, and members come out in declared order
// whatever order they were read in: here "blocks" precedes "index_content_type" in the input and
// follows it in the output.
TEST(IndexContentInfoTest, DefaultsAndDroppedMembers) {
  // The "text" of the image block is a member other kinds declare, yet it is dropped like the
  // unknown "extra", because only the record chosen by block_type decides what is kept.
  const char* in = R"({"extra": 1, "blocks": [
      {"block_type": "title", "text": "T"},
      {"block_type": "image", "image_path": "/i.png", "text": "dropped"},
      {"block_type": "text", "text": "x", "metadata": null}],
    "index_content_type": "plain_text"})";
  EXPECT_EQ(testing::round_trip<IndexContentInfo>(in),
            R"({"index_content_type":"plain_text","blocks":[)"
            R"({"highlight":null,"metadata":null,"block_type":"title","text":"T","level":null},)"
            R"({"highlight":null,"metadata":null,"block_type":"image","image_path":"/i.png","description":null},)"
            R"({"highlight":null,"metadata":null,"block_type":"text","text":"x"}]})");
  // An empty list satisfies the required member; only leaving "blocks" out is refused.
  EXPECT_TRUE(parse_index_content_info(R"({"index_content_type": "pdf", "blocks": []})").blocks.empty());
}

TEST(IndexContentInfoTest, RefusesTheWholeDocumentNamingBlockAndMember) {
  // The order is part of the expected message and matches the order of the block kinds in the
  // fixture above.
  const std::string tags = "'title', 'text', 'image', 'full_table', 'sparse_table', 'comment', 'note', 'raw_file'";
  struct Case {
    const char* json;
    // The complete list in reporting order. Failures follow the declared order of fields, not the
    // order in the text: in the case with "text": 5 before "metadata": {}, the metadata failure is
    // still expected first.
    std::vector<Failure> want;
  };
  // Locations are JSON arrays of member names and zero-based positions. An unknown or absent tag
  // is reported at the block itself, since no record could be chosen to look into. In the sparse
  // table, row 0 is good; row 1, [0, "x"], fails twice, for the wrong type at position 1 and the
  // absent position 2; row 2 has four items and fails once as a whole; row 3 is an object, not a
  // tuple. Enum values and tags are matched by case, so "PDF" and "TITLE" are refused.
  const Case cases[] = {
      {R"({"blocks": []})", {{R"(["index_content_type"])", "Field required"}}},
      {R"({"index_content_type": "pdf"})", {{R"(["blocks"])", "Field required"}}},
      {R"({"index_content_type": "PDF", "blocks": []})",
       {{R"(["index_content_type"])",
         "Input should be 'pdf', 'document', 'slides', 'spreadsheet', 'image', 'audio', 'video' or 'plain_text'"}}},
      {R"({"index_content_type": "pdf", "blocks": [{"block_type": "text", "text": "ok"}, {"block_type": "TITLE"}]})",
       {{R"(["blocks",1])",
         "Input tag 'TITLE' found using 'block_type' does not match any of the expected tags: " + tags}}},
      {R"({"index_content_type": "pdf", "blocks": [{"text": "no kind"}]})",
       {{R"(["blocks",0])", "Unable to extract tag using discriminator 'block_type'"}}},
      {R"({"index_content_type": "pdf", "blocks": ["text"]})",
       {{R"(["blocks",0])", "Input should be a valid dictionary or object to extract fields from"}}},
      {R"({"index_content_type": "pdf", "blocks": [{"block_type": "text", "text": 5, "metadata": {}}]})",
       {{R"(["blocks",0,"metadata","page_number"])", "Field required"},
        {R"(["blocks",0,"text"])", "Input should be a valid string"}}},
      {R"({"index_content_type": "pdf", "blocks": [{"block_type": "full_table", "table_data": [["a"], ["b", 1]]}]})",
       {{R"(["blocks",0,"table_data",1,1])", "Input should be a valid string"}}},
      {R"({"index_content_type": "pdf", "blocks": [{"block_type": "sparse_table", "table_name": "t",
           "table_data": [[0, 1, "ok"], [0, "x"], [0, 1, "a", "b"], {}]}]})",
       {{R"(["blocks",0,"table_data",1,1])", "Input should be a valid integer"},
        {R"(["blocks",0,"table_data",1,2])", "Field required"},
        {R"(["blocks",0,"table_data",2])", "Tuple should have at most 3 items after validation, not 4"},
        {R"(["blocks",0,"table_data",3])", "Input should be a valid tuple"}}},
  };
  // The input is streamed so that a failing case can be told apart; EXPECT lets the remaining
  // cases run.
  for (const auto& c : cases) EXPECT_EQ(failures_of<IndexContentInfo>(c.json), c.want) << c.json;
}

// Reads a block record directly, without the choice by tag that a document makes first, so the
// record's own check of block_type is what answers here.
TEST(IndexContentInfoTest, EachBlockRecordAcceptsOnlyItsOwnKind) {
  EXPECT_EQ(failures_of<TextBlock>(R"({"text": "alone"})"),
            (std::vector<Failure>{{R"(["block_type"])", "Field required"}}));
  EXPECT_EQ(failures_of<TextBlock>(R"({"block_type": "image", "text": "t"})"),
            (std::vector<Failure>{{R"(["block_type"])", "Input should be 'text'"}}));
  // A block built in code already holds its kind as the member's default, so validation passes
  // without naming it; text read from JSON must state it.
  EXPECT_EQ(record::validated(TextBlock{.text = "built in code"}).block_type, DocumentBlockType::TEXT);
}

TEST(IndexContentInfoTest, LenientSyntaxTakesRawControlCharactersInStrings) {
  // An ordinary literal, not a raw one, so the tab, carriage return and line feed stand as single
  // control characters inside the JSON string. In a raw literal they would be valid escapes and
  // the strict read would succeed.
  const std::string text = "{\"index_content_type\": \"plain_text\", \"blocks\": "
                           "[{\"block_type\": \"text\", \"text\": \"a\tb\r\nc\"}]}";
  // The strict default refuses this as malformed JSON, before any record validation takes place.
  EXPECT_THROW(parse_index_content_info(text), record::MalformedJsonError);
  const auto doc = parse_index_content_info(text, DocumentSyntax::kAllowControlCharacters);
  // The control characters arrive unchanged; \r\n is not reduced to \n.
  EXPECT_EQ(std::get<TextBlock>(doc.blocks.at(0)).text, "a\tb\r\nc");
}

}  // namespace
}  // namespace ai_service_common::models
