/*
 * Checks two operations on the image blocks of a parsed document: moving image paths from one
 * folder to another, and cutting the images down to the largest ones. The path tests compare
 * strings and need no files behind them. The selection tests write real files into a temporary
 * folder, build a document from short item strings, run the selection on it in place, and turn the
 * remaining blocks back into the same kind of strings, so that input and expected result read
 * alike.
 */
#include "ai_service/tasks/document/document_images.h"

#include "tests/support/file_text.h"
#include "tests/support/log_capture.h"
#include "tests/support/png_image.h"
#include "tests/support/temp_dir.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace ai_service::tasks::document {
namespace {

namespace fs = std::filesystem;
using ai_service_common::models::BlockInfo;
using ai_service_common::models::ImageBlock;
using ai_service_common::models::IndexContentInfo;
using ai_service_common::models::TextBlock;
using ai_service_common::utils::LogLevel;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

TEST(RebasePathTest, MovesOnlyPathsInsideTheOldFolder) {
  // The last case expects an absolute path that depends on where the tests run, so it is built
  // from the working folder. The relative "out" case needs no such value: path and source folder
  // resolve against the same folder, which then drops out.
  const fs::path cwd = fs::current_path();
  struct Case {
    std::string image_path;
    std::string source_dir;
    std::string target_dir;
    std::string expected;
  };
  // Both paths are normalised before they are compared part by part. For "/x/out/./sub/../a.png"
  // with source "/x/y/../out", the two sides become "/x/out/a.png" and "/x/out"; the remainder
  // "a.png" is put under "/c/document". With "/x/out/../other/a.png" the path becomes
  // "/x/other/a.png", which is outside, although its text starts with the source folder.
  const std::vector<Case> cases{
      {"/x/out/a.png", "/x/out", "/c/document", "/c/document/a.png"},
      {"/x/out/sub/a.png", "/x/out", "/c/document", "/c/document/sub/a.png"},
      {"/x/out", "/x/out", "/c/document", "/c/document"},
      // A sibling sharing the folder's name as a text prefix is not inside it.
      {"/x/out2/a.png", "/x/out", "/c/document", "/x/out2/a.png"},
      // Trailing separators on either folder change nothing.
      {"/x/out/a.png", "/x/out/", "/c/document/", "/c/document/a.png"},
      {"/x/out/a.png", "/x/out//", "/c/document", "/c/document/a.png"},
      // "." and ".." parts and repeated separators are resolved on every side first.
      {"/x/out/./sub/../a.png", "/x/y/../out", "/c/./document", "/c/document/a.png"},
      {"/x//out/a.png", "/x/out", "/c/document", "/c/document/a.png"},
      {"/x/out/../other/a.png", "/x/out", "/c/document", "/x/other/a.png"},
      // Outside: stored normalised, otherwise unchanged; letter case counts.
      {"/elsewhere/./b.png", "/x/out", "/c/document", "/elsewhere/b.png"},
      {"/X/out/a.png", "/x/out", "/c/document", "/X/out/a.png"},
      // Relative paths are taken against the working folder.
      {"out/a.png", "out", "/c/document", "/c/document/a.png"},
      {"rel/a.png", "/x/out", "/c/document", (cwd / "rel/a.png").string()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.image_path + " from " + c.source_dir + " to " + c.target_dir);
    EXPECT_EQ(rebase_path(c.image_path, c.source_dir, c.target_dir), c.expected);
  }
}

// The text block holds exactly the string that is rewritten in the image block, so a replacement
// that worked on every string of the document would fail here.
TEST(RebasePathTest, TouchesImageBlocksOnly) {
  IndexContentInfo document;
  ImageBlock image;
  image.image_path = "/x/out/a.png";
  TextBlock text;
  text.text = "/x/out/a.png";
  document.blocks = {image, text};

  rebase_image_paths(document, "/x/out", "/c/document");

  EXPECT_EQ(std::get<ImageBlock>(document.blocks[0]).image_path, "/c/document/a.png");
  EXPECT_EQ(std::get<TextBlock>(document.blocks[1]).text, "/x/out/a.png");
}

// A document of text blocks and image blocks; images are named by file name in `dir_`.
class SelectImagesTest : public ::testing::Test {
 protected:
  // "text:<t>" for a text block, "<file>" for an image whose path is in dir_.
  IndexContentInfo document(const std::vector<std::string>& items) {
    // Blocks are added in item order. Naming the same file twice gives two separate blocks with an
    // equal path, which the rows on shared paths depend on. A named file need not exist;
    // "gone.png" is used that way.
    IndexContentInfo doc;
    for (const auto& item : items) {
      if (item.starts_with("text:")) {
        TextBlock text;
        // The prefix "text:" is five characters long, so "text:a" gives the text "a".
        text.text = item.substr(5);
        doc.blocks.emplace_back(text);
      } else {
        ImageBlock image;
        image.image_path = (dir_ / item).string();
        doc.blocks.emplace_back(image);
      }
    }
    return doc;
  }
  // The inverse of document(): it yields the item strings again, with image paths cut to their
  // file names so that expectations do not contain the temporary folder.
  std::vector<std::string> describe(const IndexContentInfo& doc) {
    std::vector<std::string> out;
    for (const BlockInfo& block : doc.blocks) {
      if (const auto* text = std::get_if<TextBlock>(&block)) {
        out.push_back("text:" + text->text);
      } else {
        // std::get throws for any other kind of block, which is fine as long as document() makes
        // only text and image blocks.
        out.push_back(fs::path(std::get<ImageBlock>(block).image_path).filename().string());
      }
    }
    return out;
  }
  void png(const std::string& name, int width, int height) {
    ai_service::testing::write_png(dir_ / name, width, height);
  }

  // GoogleTest builds a new fixture object for each test, so files written by one test have to be
  // written again by another that needs them.
  ai_service::testing::TempDir dir_;
  ai_service::testing::LogCapture log_;
};

TEST_F(SelectImagesTest, SelectionTable) {
  // The areas are 90000, 40000 and 10000 pixels; both tie files match small.png at 10000, so only
  // block order can decide between these three.
  png("big.png", 300, 300);
  png("mid.png", 200, 200);
  png("small.png", 100, 100);
  png("tie1.png", 100, 100);
  png("tie2.png", 100, 100);
  // Area alone does not explain which of these five stay: 63x63 has 3969 pixels and leaves, while
  // 64x10 has 640 and stays. The expected rows fit a rule on the sides, with the longer at least
  // 64 and the shorter at least 10, in either orientation.
  png("63x63.png", 63, 63);
  png("100x9.png", 100, 9);
  png("64x9.png", 64, 9);
  png("64x10.png", 64, 10);
  png("10x64.png", 10, 64);
  ai_service::testing::write_file(dir_ / "notes.png", "not an image");

  struct Case {
    std::string name;
    std::vector<std::string> blocks;
    std::int64_t n;
    std::vector<std::string> kept;
  };
  // The limit counts distinct paths, not blocks: mid, big, mid, small with limit 2 keeps three
  // blocks, because both mid blocks share one place. Unreadable files rank last but are not
  // dropped for being unreadable, so gone, notes, small with limit 2 keeps small first and then
  // gone, the earlier of the two unreadable ones.
  const std::vector<Case> cases{
      {"the largest up to the limit, a smaller earlier image leaves, order and text blocks kept",
       {"small.png", "text:a", "big.png", "text:b", "mid.png"},
       2,
       {"text:a", "big.png", "text:b", "mid.png"}},
      {"too small leaves below the limit, 64x10 and 10x64 stay",
       {"63x63.png", "100x9.png", "64x9.png", "64x10.png", "10x64.png", "text:t"},
       100,
       {"64x10.png", "10x64.png", "text:t"}},
      {"equal areas at the cut: the earlier stays", {"tie2.png", "tie1.png", "small.png"}, 2, {"tie2.png", "tie1.png"}},
      {"unreadable ranks after every readable image", {"notes.png", "64x10.png", "small.png"}, 2,
       {"64x10.png", "small.png"}},
      {"unreadable stays when fewer pairs rank before it", {"notes.png", "small.png"}, 2, {"notes.png", "small.png"}},
      {"missing file ranks as unreadable", {"gone.png", "notes.png", "small.png"}, 2, {"gone.png", "small.png"}},
      {"blocks sharing a path stay together", {"mid.png", "big.png", "mid.png", "small.png"}, 2,
       {"mid.png", "big.png", "mid.png"}},
      {"blocks sharing a path leave together", {"small.png", "big.png", "small.png"}, 1, {"big.png"}},
      {"limit 0 keeps every other block", {"text:a", "big.png", "text:b"}, 0, {"text:a", "text:b"}},
      {"fewer images than the limit", {"big.png", "text:a", "small.png"}, 100, {"big.png", "text:a", "small.png"}},
      {"no image block", {"text:a", "text:b"}, 1, {"text:a", "text:b"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The selection edits the document it is given, so each case builds its own; the image files
    // are shared by all cases.
    auto doc = document(c.blocks);
    select_images_by_area(doc, c.n, log_.logger());
    EXPECT_EQ(describe(doc), c.kept);
  }
}

TEST_F(SelectImagesTest, AnUnreadableImageLogsOneWarningNamingItsPath) {
  ai_service::testing::write_file(dir_ / "notes.png", "not an image");
  png("big.png", 300, 300);
  auto doc = document({"notes.png", "big.png", "gone.png"});

  // The limit of 5 is above the three images, so the sizes are expected to be read, and the
  // warnings logged, even when nothing has to be cut.
  select_images_by_area(doc, 5, log_.logger());

  const auto warnings = log_.messages(LogLevel::WARNING);
  // A fatal assertion, because the loop below indexes both entries. They are expected in block
  // order: notes.png, then gone.png.
  ASSERT_EQ(warnings.size(), 2u);
  // "<path>. <message>. <trace>." on the line of the warning.
  for (const auto& [warning, name] : {std::pair{warnings[0], "notes.png"}, std::pair{warnings[1], "gone.png"}}) {
    const std::string head = "Failed to get image size for " + (dir_ / name).string() + ". ";
    ASSERT_THAT(warning, ::testing::StartsWith(head));
    const std::string rest = warning.substr(head.size());
    // The trace is recognised by its leading "std::" type name. The text before the cut is the
    // message; skipping two characters, the full stop and the space, leaves the trace.
    const auto cut = rest.find(". std::");
    ASSERT_NE(cut, std::string::npos) << warning;
    EXPECT_THAT(rest.substr(cut + 2), HasSubstr(rest.substr(0, cut)));  // the trace repeats the message
    EXPECT_THAT(warning, ::testing::EndsWith("."));
  }
  EXPECT_THAT(log_.messages(LogLevel::ERROR), IsEmpty());
  // Nothing is deleted.
  EXPECT_TRUE(fs::exists(dir_ / "notes.png"));
}

TEST_F(SelectImagesTest, ANegativeLimitKeepsNoImage) {
  png("big.png", 300, 300);
  auto doc = document({"big.png", "text:a"});
  // A limit below zero acts like zero: the image leaves although it is readable and large enough,
  // and the text block stays.
  select_images_by_area(doc, -1, log_.logger());
  EXPECT_THAT(describe(doc), ElementsAre("text:a"));
}

}  // namespace
}  // namespace ai_service::tasks::document
