/*
 * Runs FileUtils against real files, links, FIFOs and sockets in temporary folders and checks
 * three things: what ends up on disk, which exception is raised, and which log lines were written.
 * The fixture supplies two guarded roots, a folder outside them and a log capture, and Sample is
 * the record that the save and load tests share. A typical test plants entries, makes the call,
 * then lists the folder by name, so a leftover temporary file shows up as an extra entry. The log
 * capture collects over a whole test, so counts late in a test include what earlier steps logged.
 * The umask and the folder flush function are changed for the whole process, and scoped objects
 * put them back.
 */
#include "ai_service_common/utils/file_utils.h"

#include "ai_service_common/exceptions/service_exception.h"
#include "ai_service_common/utils/file_utils_seams.h"
#include "ai_service_common/utils/text_encoding.h"
#include "tests/support/file_text.h"
#include "tests/support/log_capture.h"
#include "tests/support/settings_sandbox.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>
#include <utility>
#include <vector>

namespace ai_service_common::utils {
namespace {

namespace fs = std::filesystem;
using ai_service::testing::read_file;
using ai_service::testing::write_file;
using ai_service::testing::LogCapture;
using ai_service::testing::SettingsSandbox;
using exceptions::UnauthorizedFileWriteError;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::StartsWith;

// The defaults matter to the tests: the non-ASCII name shows how text is written, the empty note
// becomes null, and a count of 3 tells a saved default Sample apart from the hand-written files,
// which hold 1.
struct Sample {
  static constexpr std::string_view record_name = "Sample";
  std::string name = "caf\xc3\xa9";
  std::int64_t count = 3;
  std::optional<std::string> note;
  std::vector<std::int64_t> items;

  // The order of the visits is the order of the keys in the saved file. Because Self is deduced,
  // the same list works for a const record and for one that is being filled.
  template <class Self, class Visitor>
  static void fields(Self& self, Visitor& v) {
    v("name", self.name);
    // Count is the one field a file must have: {"count": 1} loads and leaves the other fields to
    // their defaults, while {"name": "n"} raises ValidationError.
    v("count", self.count, record::Required{});
    v("note", self.note);
    v("items", self.items);
  }
};

// A directory iterator gives entries in no fixed order, so the names are sorted before ElementsAre
// compares them. Subfolders are listed by name but not entered, and dangling links are listed too.
std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// The service folders of a settings sandbox: root <tmp>/.aiservice, system
// <tmp>/.aiservice_system; <tmp>/outside lies outside both.
class FileUtilsTest : public ::testing::Test {
 protected:
  // The system root is not created here, so tests that use it work with a path this constructor
  // has not made. The members are built before this body runs, so the sandbox path is already
  // available.
  FileUtilsTest() {
    fs::create_directories(root());
    fs::create_directories(outside());
  }
  fs::path root() const { return sandbox_.path() / ".aiservice"; }
  fs::path system_root() const { return sandbox_.path() / ".aiservice_system"; }
  fs::path outside() const { return sandbox_.path() / "outside"; }

  SettingsSandbox sandbox_;
  // Tests read this at several points without clearing it, so a new logging step added to a test
  // changes the counts expected after it.
  LogCapture log_{"ai_service_common"};
};

TEST(FileUtilsNames, TemporarySibling) {
  // The last extension gives way to .tmp, so archive.tar.gz becomes archive.tar.tmp. A name with
  // no real extension, such as .env or "a.", gets .tmp added instead, and so does x.tmp, because
  // otherwise the temporary file would be the target itself. A dot in a folder name does not
  // count.
  const std::pair<const char*, const char*> cases[] = {
      {"cfg/a.json", "cfg/a.tmp"}, {"cfg/a.txt", "cfg/a.tmp"},     {"archive.tar.gz", "archive.tar.tmp"},
      {".env", ".env.tmp"},        {"noext", "noext.tmp"},         {"x.tmp", "x.tmp.tmp"},
      {"a.", "a..tmp"},            {"/abs/b.c/d", "/abs/b.c/d.tmp"}};
  for (const auto& [target, temporary] : cases) {
    EXPECT_EQ(FileUtils::temporary_path(target), fs::path(temporary)) << target;
  }
}

TEST(FileUtilsNames, ConcatPaths) {
  EXPECT_EQ(FileUtils::concat_paths(), fs::path("."));
  EXPECT_EQ(FileUtils::concat_paths("a", std::string("b"), fs::path("c.json")), fs::path("a/b/c.json"));
  // An absolute part discards what came before it, as the / operator of std::filesystem::path
  // does, so a caller cannot rely on the first part to confine the result.
  EXPECT_EQ(FileUtils::concat_paths("a", "/abs", "c"), fs::path("/abs/c"));
}

TEST_F(FileUtilsTest, SaveCreatesFoldersAndLeavesNoTemporaryFile) {
  // a.json and a.txt share the temporary name a.tmp, so saving both in one folder also shows that
  // the first save has given that name up before the second begins.
  const fs::path target = outside() / "deep" / "er" / "a.json";
  FileUtils::save_file(target, "one\ntwo");
  FileUtils::save_file(outside() / "deep" / "er" / "a.txt", "other");
  // The length is passed explicitly because the data starts with a zero byte; built from the
  // literal alone, the string would be empty.
  FileUtils::save_binary_file(outside() / "deep" / "er" / "b.bin", std::string("\0\xff", 2));
  EXPECT_EQ(read_file(target), "one\ntwo");
  EXPECT_EQ(read_file(outside() / "deep" / "er" / "b.bin"), std::string("\0\xff", 2));
  EXPECT_THAT(names_in(outside() / "deep" / "er"), ElementsAre("a.json", "a.txt", "b.bin"));
}

TEST_F(FileUtilsTest, SaveWithoutFolderCreationRefusesAMissingFolder) {
  const fs::path target = outside() / "missing" / "a.json";
  try {
    FileUtils::save_file(target, "x", false);
    FAIL();
  } catch (const FileNotFoundError& e) {
    EXPECT_EQ(std::string(e.what()), "Directory " + (outside() / "missing").string() +
                                         " does not exist and create is set to False.");
  }
  EXPECT_FALSE(fs::exists(outside() / "missing"));
  // A missing folder is reported by the exception alone, unlike a save that fails later, which
  // also writes an error line.
  EXPECT_THAT(log_.records(), IsEmpty());
}

TEST_F(FileUtilsTest, RecordFileHasTheExactFileForm) {
  Sample sample;
  sample.items = {1, 2};
  const fs::path target = root() / "sample.json";
  FileUtils::save_record_object(target, sample);
  // The form is compared byte by byte: four spaces per level, list items on their own lines, the
  // accented letter as its two UTF-8 bytes rather than an escape, null for the empty optional, and
  // no newline at the end.
  EXPECT_EQ(read_file(target),
            "{\n    \"name\": \"caf\xc3\xa9\",\n    \"count\": 3,\n    \"note\": null,\n    \"items\": [\n        1,\n"
            "        2\n    ]\n}");
  EXPECT_THAT(names_in(root()), ElementsAre("sample.json"));
  const Sample back = FileUtils::load_record_object<Sample>(target);
  EXPECT_EQ(back.name, sample.name);
  EXPECT_EQ(back.items, sample.items);
}

TEST_F(FileUtilsTest, FailedSaveOverAFolderRemovesTheTemporaryFileAndRaises) {
  // A folder at the target's name makes the save fail after its arguments have been accepted,
  // without depending on permissions, which would not stop a test run as root.
  fs::create_directories(root() / "target.json");
  EXPECT_THROW(FileUtils::save_file(root() / "target.json", "x"), fs::filesystem_error);
  EXPECT_THAT(log_.messages(LogLevel::ERROR), ElementsAre(StartsWith("Error saving file: ")));
  // The wording is part of what is checked: save_file writes ". File path: ", while
  // save_record_object writes ", file path: " in lower case after a comma.
  EXPECT_THAT(log_.messages(LogLevel::ERROR)[0], HasSubstr(". File path: " + (root() / "target.json").string()));
  EXPECT_THAT(names_in(root()), ElementsAre("target.json"));
}

TEST_F(FileUtilsTest, FailedRecordSaveOutsideTheRootsReportsTheRealError) {
  // A save outside the guarded folders whose rename fails: the writer removes its own
  // temporary file and raises the rename's error, not a permission error.
  fs::create_directories(outside() / "sample.json");
  EXPECT_THROW(FileUtils::save_record_object(outside() / "sample.json", Sample{}), fs::filesystem_error);
  EXPECT_THAT(log_.messages(LogLevel::ERROR), ElementsAre(StartsWith("Error saving file: ")));
  EXPECT_THAT(log_.messages(LogLevel::ERROR)[0], HasSubstr(", file path: " + (outside() / "sample.json").string()));
  EXPECT_THAT(names_in(outside()), ElementsAre("sample.json"));
}

TEST_F(FileUtilsTest, FailedWriteKeepsTheOldContentAlsoForATmpTarget) {
  Sample bad;
  bad.name = "\xff";  // not UTF-8: serialising fails
  // The same failure after much of the text has gone to the temporary file.
  Sample bad_late;
  // Fields are written in order, so 300 KiB of valid name come before the invalid byte in note.
  // That puts the failure in the middle of the output instead of at its start.
  bad_late.name = std::string(300 * 1024, 'a');
  bad_late.note = "\xff";
  // For x.tmp the temporary file is x.tmp.tmp. If the target's own name were used, the failed
  // write would destroy the old content that is checked below.
  const std::pair<const char*, Sample> cases[] = {{"x.tmp", bad}, {"queue.json", bad}, {"late.json", bad_late}};
  for (const auto& [name, record] : cases) {
    const fs::path target = root() / name;
    write_file(target, "old content");
    EXPECT_THROW(FileUtils::save_record_object(target, record), nlohmann::json::type_error) << name;
    EXPECT_EQ(read_file(target), "old content") << name;
  }
  EXPECT_THAT(names_in(root()), ElementsAre("late.json", "queue.json", "x.tmp"));
}

TEST_F(FileUtilsTest, GuardAllowsOnlyTheTwoRootsAndWhatLiesBelow) {
  fs::create_directories(root() / "sub");
  // This folder's name begins with the root's full name, so a guard that compared plain text
  // prefixes would wrongly let it in.
  fs::create_directories(sandbox_.path() / ".aiservicex");
  // The two links cross the border in opposite directions. The expected results follow where a
  // link leads, not where it stands: root/escape/f is refused and outside/into_root/f is allowed.
  fs::create_directory_symlink(outside(), root() / "escape");
  fs::create_directory_symlink(root() / "sub", outside() / "into_root");
  // Paths that do not exist yet are judged too, since a guard is asked before a file is made. In
  // the entry with "..", sub/.. is the root and the next .. is <tmp>, so the path ends at
  // <tmp>/outside/f and is refused.
  const std::pair<fs::path, bool> cases[] = {
      {root(), true},
      {system_root(), true},
      {root() / "sub" / "not_yet" / "file.json", true},
      {system_root() / "logs" / "x.log", true},
      {root() / "sub" / ".." / ".." / "outside" / "f", false},
      {root() / "escape" / "f", false},
      {outside() / "into_root" / "f", true},
      {sandbox_.path() / ".aiservicex" / "f", false},
      {sandbox_.path() / ".aiservice_systemx", false},
      {outside(), false},
      {fs::path("/"), false},
  };
  for (const auto& [path, allowed] : cases) EXPECT_EQ(FileUtils::is_path_allowed(path), allowed) << path;
  // Relative paths count from the working folder, <tmp>/work.
  EXPECT_TRUE(FileUtils::is_path_allowed("../.aiservice/a"));
  // This resolves to <tmp>/work/a, which is below neither root.
  EXPECT_FALSE(FileUtils::is_path_allowed("a"));
}

TEST_F(FileUtilsTest, DeleteFile) {
  const fs::path inside = root() / "a.json";
  const fs::path away = outside() / "a.json";
  write_file(inside, "x");
  write_file(away, "x");
  fs::create_symlink(outside() / "gone", outside() / "dangling");

  // Deleting something that is not there succeeds silently even outside the roots, so the location
  // is not held against a missing file. A link whose end is missing is treated the same way on the
  // next line.
  FileUtils::delete_file(outside() / "nothing.json");
  FileUtils::delete_file(outside() / "dangling");
  FileUtils::delete_file(inside);
  EXPECT_FALSE(fs::exists(inside));
  // The successful delete inside the root leaves no log line either; the one INFO line expected at
  // the end comes from the call with both flags set.
  EXPECT_THAT(log_.records(), IsEmpty());
  try {
    FileUtils::delete_file(away);
    FAIL();
  } catch (const UnauthorizedFileWriteError& e) {
    EXPECT_EQ(e.message(), "File " + away.string() + " is not within allowed service directories");
  }
  EXPECT_TRUE(fs::exists(away));
  // With both flags set, the same path that was refused above is deleted and the deletion is
  // logged.
  FileUtils::delete_file(away, true, true);
  EXPECT_FALSE(fs::exists(away));
  EXPECT_THAT(log_.messages(LogLevel::INFO), ElementsAre("delete file: " + away.string()));
}

TEST_F(FileUtilsTest, DeleteDirectory) {
  write_file(outside() / "f.txt", "x");
  fs::create_directory_symlink(root(), outside() / "link");
  FileUtils::delete_directory(outside() / "missing");
  // f.txt lies outside the roots, yet it is reported as a file, so the kind of the path is checked
  // before its location. The link leads to the root, a place the guard accepts, so the link check
  // is what protects the root's contents here.
  const std::pair<fs::path, std::string> refused[] = {
      {outside() / "f.txt", "Path " + (outside() / "f.txt").string() + " is a file, not a directory."},
      {outside() / "link", "Path " + (outside() / "link").string() + " is a symbolic link."},
  };
  for (const auto& [path, message] : refused) {
    try {
      FileUtils::delete_directory(path);
      FAIL() << path;
    } catch (const std::invalid_argument& e) {
      EXPECT_EQ(std::string(e.what()), message);
    }
  }
  try {
    FileUtils::delete_directory(outside());
    FAIL();
  } catch (const UnauthorizedFileWriteError& e) {
    EXPECT_EQ(e.message(), "Directory " + outside().string() + " is not within allowed service directories");
  }
  write_file(root() / "deep" / "f", "x");
  // A root may itself be deleted, together with everything in it. The link to it in the outside
  // folder plays no part, and the files there stay.
  FileUtils::delete_directory(root());
  EXPECT_FALSE(fs::exists(root()));
  EXPECT_TRUE(fs::exists(outside() / "f.txt"));
}

TEST_F(FileUtilsTest, Move) {
  write_file(outside() / "src" / "a.txt", "a");
  try {
    FileUtils::move(outside() / "src", root() / "dst");
    FAIL();
  } catch (const UnauthorizedFileWriteError& e) {
    EXPECT_EQ(e.message(), "Source path " + (outside() / "src").string() + " is not within allowed service directories");
  }
  try {
    // The flag lifts the check on the source alone; the destination must still lie within the
    // roots.
    FileUtils::move(outside() / "src", outside() / "dst", true);
    FAIL();
  } catch (const UnauthorizedFileWriteError& e) {
    EXPECT_EQ(e.message(),
              "Destination path " + (outside() / "dst").string() + " is not within allowed service directories");
  }
  // From anywhere into the cache, under a new name; then into an existing folder.
  FileUtils::move(outside() / "src", root() / "cache" / "doc", true);
  // Nothing has created root/cache before this move, so move makes the missing parents of its
  // destination.
  EXPECT_EQ(read_file(root() / "cache" / "doc" / "a.txt"), "a");
  fs::create_directories(root() / "other");
  // Since root/other exists as a folder, the source keeps its own name and goes inside, ending as
  // other/doc. With a destination that did not exist, as in the move before, the last part of the
  // path was the new name.
  FileUtils::move(root() / "cache" / "doc", root() / "other");
  EXPECT_EQ(read_file(root() / "other" / "doc" / "a.txt"), "a");
  // The name is taken inside the destination folder.
  write_file(root() / "doc" / "b.txt", "b");
  // This move would also end at other/doc, which still holds a.txt from the previous move. The
  // folders are not merged and the older one is not overwritten; the call raises instead.
  EXPECT_THROW(FileUtils::move(root() / "doc", root() / "other"), fs::filesystem_error);
  // A file replaces a file.
  write_file(root() / "x.json", "new");
  write_file(root() / "y.json", "old");
  FileUtils::move(root() / "x.json", root() / "y.json");
  EXPECT_EQ(read_file(root() / "y.json"), "new");
}

TEST_F(FileUtilsTest, LoadFile) {
  try {
    FileUtils::load_file(outside() / "missing.txt");
    FAIL();
  } catch (const FileNotFoundError& e) {
    EXPECT_EQ(std::string(e.what()), "File " + (outside() / "missing.txt").string() + " does not exist.");
  }
  write_file(outside() / "empty.txt", "");
  EXPECT_EQ(FileUtils::load_file(outside() / "empty.txt"), "");
  // With detection switched on there are no bytes to judge, and an empty file must still load as
  // empty text rather than fail.
  EXPECT_EQ(FileUtils::load_file(outside() / "empty.txt", true), "");
  write_file(outside() / "bom.txt", "\xef\xbb\xbfhi\r\nthere\rend");
  // Both \r\n and a lone \r become \n, while the byte order mark is kept as part of the text.
  EXPECT_EQ(FileUtils::load_file(outside() / "bom.txt"), "\xef\xbb\xbfhi\nthere\nend");
  EXPECT_THAT(log_.records(), IsEmpty());
  write_file(outside() / "latin.txt", "caf\xe9");
  // A lone 0xE9 byte is not valid UTF-8. Without the detection flag the load is strict, so it
  // raises and logs instead of substituting a character.
  EXPECT_THROW(FileUtils::load_file(outside() / "latin.txt"), TextDecodeError);
  EXPECT_THAT(log_.messages(LogLevel::ERROR), ElementsAre(StartsWith("Error loading file: ")));
}

TEST_F(FileUtilsTest, DetectedEncodingIsDecoded) {
  // The literals are broken after some escapes because a hex escape takes in every hex digit that
  // follows: "\xe8bre" would read the b as part of the number. The text is long so that the
  // detector has enough accented letters to judge by.
  const std::string text =
      "Le c\xe9l\xe8" "bre fran\xe7" "ais \xe9tait tr\xe8s s\xe9v\xe8re \xe0 l'\xe9gard des \xe9l\xe8ves "
      "na\xef" "fs qui pr\xe9" "f\xe9raient l'\xe9t\xe9 \xe0 l'hiver, disait-il \xe0 plusieurs reprises.";
  write_file(outside() / "latin.txt", text);
  const std::string encoding = FileUtils::detect_encoding(outside() / "latin.txt");
  // The exact name is left open because several single-byte encodings share these letters. What
  // counts is that it is not UTF-8 and that the decoded text below is right.
  EXPECT_FALSE(is_utf8_name(encoding)) << encoding;
  EXPECT_THAT(FileUtils::load_file(outside() / "latin.txt", true), HasSubstr("c\xc3\xa9l\xc3\xa8" "bre"));
}

TEST_F(FileUtilsTest, LoadJsonFile) {
  write_file(outside() / "tab.json", "{\"a\": \"x\ty\"}");
  // JSON forbids a raw tab inside a string. Passing false accepts it, while the strict default
  // used below rejects the same file.
  EXPECT_EQ(FileUtils::load_json_file(outside() / "tab.json", false)["a"], "x\ty");
  EXPECT_THAT(log_.records(), IsEmpty());
  EXPECT_THROW(FileUtils::load_json_file(outside() / "tab.json"), record::MalformedJsonError);
  write_file(outside() / "bom.json", "\xef\xbb\xbf{}");
  EXPECT_THROW(FileUtils::load_json_file(outside() / "bom.json"), record::MalformedJsonError);
  EXPECT_THAT(log_.messages(LogLevel::ERROR),
              ElementsAre(StartsWith("Error loading JSON file: "), StartsWith("Error loading JSON file: ")));
  EXPECT_THROW(FileUtils::load_json_file(outside() / "missing.json"), FileNotFoundError);
  // The count is still two, so the missing file raised without being logged.
  EXPECT_EQ(log_.records().size(), 2u);
}

TEST_F(FileUtilsTest, LoadRecordObjectLogsOnlyParseAndValidationFailures) {
  // The required count is present, so the byte order mark is the only thing that can make this
  // file fail.
  write_file(outside() / "bom.json", "\xef\xbb\xbf{\"count\": 1}");
  EXPECT_THROW(FileUtils::load_record_object<Sample>(outside() / "bom.json"), record::MalformedJsonError);
  write_file(outside() / "invalid.json", "{\"name\": \"n\"}");
  EXPECT_THROW(FileUtils::load_record_object<Sample>(outside() / "invalid.json"), record::ValidationError);
  EXPECT_THAT(log_.messages(LogLevel::ERROR), ElementsAre(StartsWith("Error loading record object: "),
                                                          StartsWith("Error loading record object: ")));
  EXPECT_THROW(FileUtils::load_record_object<Sample>(outside() / "missing.json"), FileNotFoundError);
  write_file(outside() / "latin.json", "{\"count\": 1, \"name\": \"caf\xe9\"}");
  // A decoding failure is not logged here, although load_file logs the same kind of failure. The
  // final count of two covers this case, the missing file and the folder.
  EXPECT_THROW(FileUtils::load_record_object<Sample>(outside() / "latin.json"), TextDecodeError);
  fs::create_directories(outside() / "folder.json");
  EXPECT_THROW(FileUtils::load_record_object<Sample>(outside() / "folder.json"), NotRegularFileError);
  EXPECT_EQ(log_.records().size(), 2u);
}

// A number beyond a double or nesting beyond the parser's limit is a malformed file like any
// other: the same error and the same log line, never a crash of the reader.
TEST_F(FileUtilsTest, HostileRecordFilesAreMalformed) {
  // A double ends near 1.8e308, so 1e999 cannot be held as a finite number.
  write_file(outside() / "huge.json", R"({"name": "n", "count": 1e999})");
  EXPECT_THROW(FileUtils::load_record_object<Sample>(outside() / "huge.json"), record::MalformedJsonError);
  write_file(outside() / "deep.json", R"({"name": )" + std::string(100000, '[') + std::string(100000, ']') + "}");
  EXPECT_THROW(FileUtils::load_record_object<Sample>(outside() / "deep.json"), record::MalformedJsonError);
  EXPECT_THAT(log_.messages(LogLevel::ERROR), ElementsAre(StartsWith("Error loading record object: "),
                                                          StartsWith("Error loading record object: ")));
}

// Sets the process's umask for the life of the object.
class ScopedUmask {
 public:
  // umask sets the new mask and returns the old one in a single call, so the value to restore is
  // taken here. The mask belongs to the whole process, so files made by any thread during this
  // object's life are affected.
  explicit ScopedUmask(mode_t mask) : old_(::umask(mask)) {}
  ~ScopedUmask() { ::umask(old_); }
  // A copy would restore the old mask when it was destroyed, while the first object was still
  // meant to hold the new one.
  ScopedUmask(const ScopedUmask&) = delete;
  ScopedUmask& operator=(const ScopedUmask&) = delete;

 private:
  mode_t old_;
};

// The entry itself is examined: for a link this gives the link's own mode, not that of the file it
// leads to.
fs::perms mode_of(const fs::path& path) { return fs::symlink_status(path).permissions(); }

TEST_F(FileUtilsTest, WrittenFilesAndCreatedFoldersAreOwnerOnlyWhateverTheUmask) {
  // A mask of 0 takes nothing away, so open modes would show. 0277 also removes the owner's write
  // bit: a folder asked for as 0700 would come out as 0500 and a file asked for as 0600 as 0400.
  // Passing both means the final modes do not depend on the mask.
  for (const mode_t mask : {mode_t{0}, mode_t{0277}}) {
    // The mask is printed in decimal, so 0277 gives the folder umask191; failure messages show the
    // same number.
    const fs::path top = root() / ("umask" + std::to_string(mask));
    {
      ScopedUmask umask(mask);
      FileUtils::save_record_object(top / "sub" / "a.json", Sample{});
      FileUtils::save_file(top / "b.txt", "b");
    }
    EXPECT_EQ(mode_of(top), fs::perms::owner_all) << mask;
    EXPECT_EQ(mode_of(top / "sub"), fs::perms::owner_all) << mask;
    EXPECT_EQ(mode_of(top / "sub" / "a.json"), fs::perms::owner_read | fs::perms::owner_write) << mask;
    EXPECT_EQ(mode_of(top / "b.txt"), fs::perms::owner_read | fs::perms::owner_write) << mask;
  }
  // A folder that exists keeps its mode.
  fs::permissions(outside(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
  FileUtils::save_file(outside() / "c.txt", "c");
  EXPECT_EQ(mode_of(outside()), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
}

TEST_F(FileUtilsTest, AWriteNeverGoesThroughWhatIsPlantedAtItsTemporaryName) {
  const fs::path victim = outside() / "victim";
  // Each function puts something at state.tmp, the temporary name of state.json. Opening the FIFO
  // for writing would block with no reader present, so a writer that reused the entry would hang
  // the test rather than fail it. ASSERT_EQ returns from its function, which is why these return
  // void.
  const std::vector<std::pair<std::string, std::function<void(const fs::path&)>>> plants = {
      {"link to a file", [&](const fs::path& at) { fs::create_symlink(victim, at); }},
      {"dangling link", [&](const fs::path& at) { fs::create_symlink(outside() / "nothing", at); }},
      {"FIFO", [](const fs::path& at) { ASSERT_EQ(::mkfifo(at.c_str(), 0600), 0); }},
      {"leftover file", [](const fs::path& at) { write_file(at, "half a write"); }},
  };
  for (const auto& [name, plant] : plants) {
    write_file(victim, "keep");
    plant(root() / "state.tmp");
    // The content is the name of the case, so the check that follows proves that this round's
    // write arrived and not an earlier one.
    FileUtils::save_file(root() / "state.json", name);
    EXPECT_EQ(read_file(root() / "state.json"), name);
    EXPECT_EQ(read_file(victim), "keep") << name;
    EXPECT_FALSE(fs::exists(outside() / "nothing")) << name;
    // exists() on a path follows links and would report a dangling link as absent even if it were
    // still there, so the entry's own status is tested.
    EXPECT_FALSE(fs::exists(fs::symlink_status(root() / "state.tmp"))) << name;
  }
}

// Reads follow links to regular files; a FIFO, a folder or a device - at the name or at
// the end of a link - is refused at once instead of being opened or waited on.
TEST_F(FileUtilsTest, ReadsFollowLinksToRegularFilesAndRefuseEverythingElseWithoutWaiting) {
  write_file(outside() / "real.json", R"({"count": 1})");
  ASSERT_EQ(::mkfifo((outside() / "fifo.json").c_str(), 0600), 0);
  fs::create_directories(outside() / "dir.json");
  const auto link = [&](const char* name, const fs::path& to) {
    fs::create_symlink(to, outside() / name);
    return name;
  };
  link("link.json", outside() / "real.json");
  link("link_to_link.json", outside() / "link.json");
  link("link_to_fifo.json", outside() / "fifo.json");
  link("link_to_dir.json", outside() / "dir.json");
  link("null.json", "/dev/null");
  struct Case {
    const char* name;
    const char* refusal;  // nullptr: read
  };
  const Case cases[] = {
      {"link.json", nullptr},          {"link_to_link.json", nullptr},
      {"fifo.json", "is a FIFO"},      {"link_to_fifo.json", "is a FIFO"},
      {"dir.json", "is a directory"},  {"link_to_dir.json", "is a directory"},
      {"null.json", "is a device"},
  };
  for (const auto& [name, refusal] : cases) {
    const fs::path path = outside() / name;
    if (refusal == nullptr) {
      EXPECT_EQ(FileUtils::load_record_object<Sample>(path).count, 1) << name;
      EXPECT_EQ(FileUtils::load_json_file(path)["count"], 1) << name;
      EXPECT_EQ(FileUtils::load_file(path), R"({"count": 1})") << name;
      continue;
    }
    try {
      FileUtils::load_record_object<Sample>(path);
      ADD_FAILURE() << name << " was read";
    } catch (const NotRegularFileError& e) {
      // The message gives the path the caller passed, even when the refused thing is at the end of
      // a link.
      EXPECT_EQ(std::string(e.what()), "File " + path.string() + " " + refusal + ", not a regular file.");
    }
    EXPECT_THROW(FileUtils::load_json_file(path), NotRegularFileError) << name;
    EXPECT_THROW(FileUtils::load_file(path), NotRegularFileError) << name;
  }
}

// A file kept as a link stays a link: the write replaces the file it leads to, atomically
// beside it, and the temporary sibling is still never taken through a link.
TEST_F(FileUtilsTest, AWriteToALinkReplacesTheFileItLeadsToAndKeepsTheLink) {
  write_file(outside() / "real.json", "old");
  fs::create_symlink(outside() / "real.json", root() / "state.json");
  FileUtils::save_file(root() / "state.json", "new");
  FileUtils::save_record_object(root() / "state.json", Sample{});
  EXPECT_TRUE(fs::is_symlink(root() / "state.json"));
  // The count of 3 comes from the default Sample, so the second save, too, reached the real file
  // through the link.
  EXPECT_EQ(FileUtils::load_record_object<Sample>(outside() / "real.json").count, 3);
  EXPECT_THAT(names_in(outside()), ElementsAre("real.json"));
  EXPECT_THAT(names_in(root()), ElementsAre("state.json"));
}

// A socket file at `path`, as a server that ended leaves it.
void make_socket_file(const fs::path& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // sun_path is a fixed array, and the comparison is strict to leave room for the ending zero
  // byte, which is copied with the path.
  ASSERT_LT(path.native().size(), sizeof(address.sun_path)) << path;
  std::memcpy(address.sun_path, path.c_str(), path.native().size() + 1);
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(fd, 0);
  // bind creates the socket file, and closing the descriptor does not remove it. EXPECT is used
  // rather than ASSERT so that a failed bind still reaches the close.
  EXPECT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0) << std::strerror(errno);
  ::close(fd);
}

// Each entry of the folders with its type, to show that a refused write changed nothing.
std::vector<std::pair<std::string, fs::file_type>> entries_of(const std::vector<fs::path>& folders) {
  std::vector<std::pair<std::string, fs::file_type>> entries;
  for (const auto& folder : folders) {
    for (const auto& entry : fs::directory_iterator(folder)) {
      // The type is that of the entry itself, not of a link's end. It matters because a FIFO or
      // link replaced by a regular file would keep its name and change only here.
      entries.emplace_back(entry.path().string(), fs::symlink_status(entry.path()).type());
    }
  }
  std::sort(entries.begin(), entries.end());
  return entries;
}

// A write replaces a regular file only, or creates a missing one (at a link's end only in a
// folder that exists). A FIFO, socket or folder - at the name or at the end of a link, as a
// configuration switched off by a link to a null device - is refused like any failed save,
// logged, and left where it is; no temporary file stays.
TEST_F(FileUtilsTest, AWriteReplacesOnlyARegularFileAndRefusesAndKeepsWhateverElseIsThere) {
  ASSERT_EQ(::mkfifo((outside() / "fifo").c_str(), 0600), 0);
  make_socket_file(outside() / "socket");
  fs::create_directories(outside() / "dir");
  fs::create_symlink(outside() / "dir", outside() / "link_to_dir");
  // The inner function keeps its own copy of the link's end. The paths passed in are temporaries
  // that are gone before the function is called.
  const auto link_to = [](const fs::path& end) { return [end](const fs::path& at) { fs::create_symlink(end, at); }; };
  // The refusal text ends with the system's words for the error code, which differ by case: a
  // folder gives "Is a directory", a FIFO or socket "Operation not supported", and a missing
  // folder "No such file or directory".
  const struct {
    const char* name;
    std::function<void(const fs::path&)> plant;
    std::string refusal;
  } cases[] = {
      {"FIFO", [](const fs::path& at) { ASSERT_EQ(::mkfifo(at.c_str(), 0600), 0); },
       "will not replace a FIFO, only a regular file: Operation not supported"},
      {"socket", make_socket_file, "will not replace a socket, only a regular file: Operation not supported"},
      {"folder", [](const fs::path& at) { fs::create_directories(at); },
       "will not replace a directory, only a regular file: Is a directory"},
      {"link to a FIFO", link_to(outside() / "fifo"),
       "will not replace a FIFO, only a regular file reached through a link: Operation not supported"},
      {"link to a socket", link_to(outside() / "socket"),
       "will not replace a socket, only a regular file reached through a link: Operation not supported"},
      {"link to a link to a folder", link_to(outside() / "link_to_dir"),
       "will not replace a directory, only a regular file reached through a link: Is a directory"},
      {"link into a missing folder", link_to(outside() / "missing" / "state.json"),
       "the link leads into a folder that does not exist: No such file or directory"},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Refused entries stay where they are, so each case needs a name of its own: state1.json,
    // state2.json and so on.
    const fs::path at = root() / ("state" + std::to_string(++n) + ".json");
    c.plant(at);
    // The snapshot is taken after planting, so any later difference comes from the saves. It
    // covers both folders, because a temporary file for a link belongs beside the file it leads
    // to.
    const auto before = entries_of({root(), outside()});
    // A new capture for each case keeps the expected count at two lines, one for each of the two
    // saves below.
    LogCapture log("ai_service_common");
    try {
      FileUtils::save_file(at, "new");
      ADD_FAILURE() << "written";
    } catch (const fs::filesystem_error& e) {
      EXPECT_THAT(e.what(), HasSubstr(c.refusal));
    }
    EXPECT_THROW(FileUtils::save_record_object(at, Sample{}), fs::filesystem_error);
    EXPECT_EQ(entries_of({root(), outside()}), before);
    EXPECT_THAT(log.messages(LogLevel::ERROR),
                ElementsAre(StartsWith("Error saving file: "), StartsWith("Error saving file: ")));
  }
  EXPECT_FALSE(fs::exists(outside() / "missing"));

  // A dangling link in a folder that exists: the file it leads to is made, the link stays.
  fs::create_symlink(outside() / "made.json", root() / "made.json");
  FileUtils::save_record_object(root() / "made.json", Sample{});
  EXPECT_TRUE(fs::is_symlink(root() / "made.json"));
  EXPECT_EQ(FileUtils::load_record_object<Sample>(outside() / "made.json").count, 3);
}

// A file that a client or daemon provides is read at its own name only: a link there,
// even one to a regular file or one that dangles, is refused, as is anything but a
// regular file, and so is a file above the bound.
TEST_F(FileUtilsTest, AProvidedJsonFileIsReadOnlyAsARegularFileAtItsNameWithinItsBound) {
  const std::string text = "{\"count\": 1, \"raw\": \"a\tb\"}";
  write_file(outside() / "real.json", text);
  ASSERT_EQ(::mkfifo((outside() / "fifo.json").c_str(), 0600), 0);
  fs::create_directories(outside() / "dir.json");
  fs::create_symlink(outside() / "real.json", outside() / "link.json");
  fs::create_symlink(outside() / "none.json", outside() / "dangling.json");

  EXPECT_EQ(FileUtils::load_provided_json_file(outside() / "real.json", false)["count"], 1);
  // The bound is inclusive. The text is 26 bytes long, so a bound of 26 reads it and the bound of
  // 25 tried next refuses it.
  EXPECT_EQ(FileUtils::load_provided_json_file(outside() / "real.json", false, text.size())["count"], 1);
  try {
    FileUtils::load_provided_json_file(outside() / "real.json", false, text.size() - 1);
    ADD_FAILURE() << "read beyond its bound";
  } catch (const FileTooLargeError& e) {
    EXPECT_EQ(std::string(e.what()), "File " + (outside() / "real.json").string() + " is larger than " +
                                         std::to_string(text.size() - 1) + " bytes.");
  }
  // The dangling link is reported as a link and not as a missing file, so the entry is judged
  // without looking at its end. none.json, which has no entry at all, is what gives
  // FileNotFoundError below.
  const std::pair<const char*, const char*> refused[] = {{"link.json", "is a symbolic link"},
                                                         {"dangling.json", "is a symbolic link"},
                                                         {"fifo.json", "is a FIFO"},
                                                         {"dir.json", "is a directory"}};
  for (const auto& [name, refusal] : refused) {
    const fs::path path = outside() / name;
    try {
      FileUtils::load_provided_json_file(path, false);
      ADD_FAILURE() << name << " was read";
    } catch (const NotRegularFileError& e) {
      EXPECT_EQ(std::string(e.what()), "File " + path.string() + " " + refusal + ", not a regular file.");
    }
  }
  EXPECT_THROW(FileUtils::load_provided_json_file(outside() / "none.json"), FileNotFoundError);
}

// Once the rename has happened the file holds the new content; a folder flush that fails
// after it must not report the write as failed (a caller would restore an old record that
// the file no longer holds).
TEST_F(FileUtilsTest, AFailedFolderFlushAfterTheRenameIsLoggedNotRaised) {
  // The replacement stays in force for every later write in the process, so the destructor puts
  // the old function back even if the test leaves early. The lambda captures nothing, which lets
  // it convert to a plain function pointer, and it sets errno because the expected warning
  // contains that error's text.
  struct FailingFolderSync {
    FailingFolderSync() : previous(set_folder_sync_for_testing([](int) {
        errno = EIO;
        return -1;
      })) {}
    ~FailingFolderSync() { set_folder_sync_for_testing(previous); }
    FolderSync previous;
  } failing;
  EXPECT_NO_THROW(FileUtils::save_file(root() / "a.txt", "text"));
  EXPECT_NO_THROW(FileUtils::save_record_object(root() / "b.json", Sample{}));
  EXPECT_EQ(read_file(root() / "a.txt"), "text");
  EXPECT_EQ(FileUtils::load_record_object<Sample>(root() / "b.json").count, 3);
  // Both new files are in place and no temporary file remains, so the failed flush came after the
  // renames.
  EXPECT_THAT(names_in(root()), ElementsAre("a.txt", "b.json"));
  EXPECT_THAT(log_.messages(LogLevel::WARNING),
              ElementsAre("Could not flush folder " + root().string() + " after replacing " +
                              (root() / "a.txt").string() + ": " + std::strerror(EIO),
                          StartsWith("Could not flush folder ")));
  EXPECT_THAT(log_.messages(LogLevel::ERROR), IsEmpty());
}

TEST_F(FileUtilsTest, ListFilesLeavesFoldersOutAndFollowsLinks) {
  write_file(outside() / "list" / "a.txt", "a");
  write_file(outside() / "list" / "sub" / "b.txt", "b");
  fs::create_symlink(outside() / "list" / "a.txt", outside() / "list" / "link.txt");
  auto files = FileUtils::list_files_in_directory(outside() / "list");
  std::sort(files.begin(), files.end());
  // sub/b.txt is missing from the result because subfolders are not searched. The link is listed
  // under its own name, not that of the file it leads to.
  EXPECT_THAT(files, ElementsAre(outside() / "list" / "a.txt", outside() / "list" / "link.txt"));
  // A missing folder is an error here, whereas delete_directory accepts one silently.
  EXPECT_THROW(FileUtils::list_files_in_directory(outside() / "none"), fs::filesystem_error);
}

}  // namespace
}  // namespace ai_service_common::utils
