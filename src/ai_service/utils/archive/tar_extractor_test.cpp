/*
 * Builds tar archives in memory, unpacks them with extract_tar_archive into a temporary folder,
 * and checks both what appears there and which exception comes out. The plain tests go through
 * extract() and then compare tree() or file contents. Tests that need a small disk or a file size
 * limit go through extract_in_child, which brings the outcome back from a child process as text. A
 * refusal of the archive is expected as ArchiveError, one by the file system as std::system_error.
 * Tests that loop over cases empty the output folder before each one, so nothing carries over.
 */
#include "ai_service/utils/archive/tar_extractor.h"

#include "tests/support/child_process.h"
#include "tests/support/file_text.h"
#include "tests/support/small_file_system.h"
#include "tests/support/tar_archive_builder.h"
#include "tests/support/temp_dir.h"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/statvfs.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

namespace ai_service::utils::archive {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;
using testing::read_file;
using testing::TarArchiveBuilder;
using testing::TarCompression;
using testing::write_file;

// The output folder lies two levels below the temporary one, so a member that climbs out by one or
// two steps still lands inside dir_, where tree() shows it. GoogleTest builds a new fixture for
// each test, so no test sees another's files.
class TarExtractorTest : public ::testing::Test {
 protected:
  // <tmp>/outside/secret beside the output folder <tmp>/cache/out, which a member may reach
  // through "../secret" style names.
  void SetUp() override {
    write_file(outside() / "secret", "secret");
    fs::create_directories(out());
  }
  fs::path out() const { return dir_ / "cache" / "out"; }
  fs::path outside() const { return dir_ / "outside"; }

  // Puts the archive beside the output folder, not in it, and deletes it only after a successful
  // unpacking. When extract_tar_archive throws, the archive stays behind as cache/archive, which
  // is why the test of refused members allows for that entry.
  void extract(const TarArchiveBuilder& tar, TarCompression compression = TarCompression::kGzip) {
    const fs::path archive = dir_ / "cache" / "archive";
    write_file(archive, tar.bytes(compression));
    extract_tar_archive(archive, out());
    fs::remove(archive);
  }

  // What lies in the temporary folder: "<path> <kind>" for every entry, sorted.
  std::vector<std::string> tree() const {
    std::vector<std::string> entries;
    // By default the iterator does not descend into folders behind symbolic links. A link to a
    // folder is therefore one entry, and a link to "." cannot make the walk endless.
    for (auto it = fs::recursive_directory_iterator(dir_.path()); it != fs::recursive_directory_iterator(); ++it) {
      // symlink_status describes the link itself; status() would report whatever the link points
      // to. What is neither link, folder nor regular file, such as a FIFO or a device, ends up as
      // "special".
      const auto status = it->symlink_status();
      std::string kind = fs::is_symlink(status)        ? "-> " + fs::read_symlink(it->path()).string()
                         : fs::is_directory(status)    ? "dir"
                         : fs::is_regular_file(status) ? "file"
                                                       : "special";
      entries.push_back(it->path().lexically_relative(dir_.path()).string() + " " + kind);
    }
    // Directory iteration has no defined order, so the tests can compare with a fixed list only
    // after sorting. A space sorts before "/", which puts "cache dir" ahead of "cache/out dir".
    std::sort(entries.begin(), entries.end());
    return entries;
  }

  // What an unpacking in a child process saw.
  struct ChildOutcome {
    // "<errno> <what()>" of a std::system_error, "ArchiveError <what()>", or "no error"
    std::string error;
    std::vector<std::string> files;  // "<name> <size>" per file of the output folder, sorted
  };
  // Unpacks `archive` in a child process after `limit` (the child's alone); nothing when
  // `limit` cannot be set here (`why` then says why). The tests of a full disk or a file
  // size limit keep no free space back (`limits`), so that the disk's refusal is what they see.
  std::optional<ChildOutcome> extract_in_child(const fs::path& archive,
                                               const std::function<std::optional<std::string>()>& limit,
                                               std::string& why, ExtractionLimits limits = {.keep_free_bytes = 0}) {
    // The child hands back a single string, so the whole outcome is packed into it: the error on
    // the first line, then one line per file.
    const std::string report = testing::run_in_child([&] {
      // A limit that cannot be set ends the child before any unpacking. The parent recognises this
      // by the prefix, so the two spellings of it must stay the same.
      if (auto refused = limit()) return "unavailable: " + *refused;
      std::string seen;
      try {
        extract_tar_archive(archive, out(), limits);
        seen = "no error";
      } catch (const std::system_error& error) {
        seen = fmt::format("{} {}", error.code().value(), error.what());
      } catch (const ArchiveError& error) {
        seen = fmt::format("ArchiveError {}", error.what());
      }
      std::vector<std::string> files;
      // The listing is made in the child because what `limit` sets up, a mounted file system for
      // instance, holds there alone.
      for (const auto& entry : fs::recursive_directory_iterator(out())) {
        if (entry.is_regular_file()) {
          files.push_back(fmt::format("{} {}", entry.path().lexically_relative(out()).string(), entry.file_size()));
        }
      }
      std::sort(files.begin(), files.end());
      for (const auto& file : files) seen += "\n" + file;
      return seen;
    });
    if (report.starts_with("unavailable: ")) {
      why = report;
      return std::nullopt;
    }
    std::vector<std::string> lines;
    std::size_t begin = 0;
    // Cuts the report at each newline. The piece after the last newline is added below the loop,
    // so `lines` has at least one entry and front() is valid. A report of "no error" followed by
    // "small.txt 1" becomes those two entries. An error text must not contain a newline itself, or
    // its rest would count as files.
    for (std::size_t end; (end = report.find('\n', begin)) != std::string::npos; begin = end + 1) {
      lines.push_back(report.substr(begin, end - begin));
    }
    lines.push_back(report.substr(begin));
    return ChildOutcome{lines.front(), std::vector<std::string>(lines.begin() + 1, lines.end())};
  }

  testing::TempDir dir_;
};

TEST_F(TarExtractorTest, EveryCompressionIsRecognisedByContentAndMembersLandUnderTheirNames) {
  TarArchiveBuilder tar;
  // deep/er/b.txt has no folder members before it, so the extractor has to make deep and deep/er
  // itself. up.png passes through deep/.. but stays inside the folder, so it is accepted with its
  // target unchanged.
  tar.folder("./")
      .file("info.json", "{}")
      .folder("images")
      .file("images/a.png", "png bytes")
      .file("deep/er/b.txt", "no folder member before it")
      .symlink("images/same.png", "a.png")
      .symlink("up.png", "deep/../images/a.png")
      .hardlink("copy.png", "images/a.png");
  for (const auto compression :
       {TarCompression::kNone, TarCompression::kGzip, TarCompression::kBzip2, TarCompression::kXz}) {
    SCOPED_TRACE(static_cast<int>(compression));
    fs::remove_all(out());
    fs::create_directories(out());
    extract(tar, compression);
    EXPECT_THAT(tree(), ElementsAre("cache dir", "cache/out dir", "cache/out/copy.png file", "cache/out/deep dir",
                                    "cache/out/deep/er dir", "cache/out/deep/er/b.txt file", "cache/out/images dir",
                                    "cache/out/images/a.png file", "cache/out/images/same.png -> a.png",
                                    "cache/out/info.json file", "cache/out/up.png -> deep/../images/a.png",
                                    "outside dir", "outside/secret file"));
    EXPECT_EQ(read_file(out() / "images" / "same.png"), "png bytes");
    EXPECT_EQ(read_file(out() / "copy.png"), "png bytes");
    // A count of 2 shows that copy.png and images/a.png are the same file on disk; a copy of the
    // bytes would leave the count at 1.
    EXPECT_EQ(fs::hard_link_count(out() / "copy.png"), 2u);
  }
}

TEST_F(TarExtractorTest, PermissionsAndSetIdBitsOfMembersAreNeverRestored) {
  // pax keeps the mode as given; the unpacked file gets a plain mode.
  TarArchiveBuilder tar;
  tar.file("run.sh", "#!/bin/sh");
  extract(tar);
  struct stat st {};
  ASSERT_EQ(::stat((out() / "run.sh").c_str(), &st), 0);
  // The mask holds the set-user-id, set-group-id, sticky and three execute bits. Read and write
  // bits are left out, so this test says nothing about them.
  EXPECT_EQ(st.st_mode & (S_ISUID | S_ISGID | S_ISVTX | S_IXUSR | S_IXGRP | S_IXOTH), 0u);
}

TEST_F(TarExtractorTest, UnpackingAgainReplacesMembersOfTheSameNameWithoutFollowingOldLinks) {
  extract(TarArchiveBuilder().file("a.txt", "old a").file("b.txt", "old b").symlink("l", "b.txt"));
  // After the first round l is a link to b.txt. Writing through it would put "now a file" into
  // b.txt, so the old content of b.txt, checked last, shows that the link itself was replaced.
  extract(TarArchiveBuilder().file("a.txt", "new a").file("l", "now a file"));
  EXPECT_EQ(read_file(out() / "a.txt"), "new a");
  EXPECT_FALSE(fs::is_symlink(out() / "l"));
  EXPECT_EQ(read_file(out() / "l"), "now a file");
  EXPECT_EQ(read_file(out() / "b.txt"), "old b");
}

// Guards the tests of refused names: if the builder tidied up ../x or /abs/x, those tests would no
// longer give the extractor such names.
TEST_F(TarExtractorTest, TheFixturesKeepTheirHostileNames) {
  EXPECT_THAT(TarArchiveBuilder::member_names(
                  TarArchiveBuilder().file("../x", "").file("/abs/x", "").bytes(TarCompression::kNone)),
              ElementsAre("../x", "/abs/x"));
}

TEST_F(TarExtractorTest, HostileMembersAreRefusedAndLeaveNothingOutsideNorAnOutwardLinkOrSpecialFileInside) {
  struct Case {
    std::string name;
    TarArchiveBuilder tar;
    std::string message;
  };
  std::vector<Case> cases;
  const auto add = [&](std::string name, TarArchiveBuilder tar, std::string message) {
    cases.push_back({std::move(name), std::move(tar), std::move(message)});
  };
  // Every case begins with a good member that must still be there after the refusal. A refused
  // member thus ends the unpacking without undoing what came before, unlike a breach of the size
  // limits tested further down.
  const auto first = [] { return TarArchiveBuilder().file("first.txt", "kept"); };
  // Two steps up from cache/out is the temporary folder, so this member would land in outside/x.
  add("parent step", first().file("../../outside/x", "x"), "climbs out");
  add("parent step inside a name", first().file("a/../../x", "x"), "climbs out");
  add("absolute name", first().file((dir_ / "outside" / "abs").string(), "x"), "absolute name");
  // Through the link, out/planted would become outside/planted. The expected message is about the
  // link, so the refusal comes before the second member is reached.
  add("symlink leading out, then a member through it", first().symlink("out", "../../outside").file("out/planted", "x"),
      "points outside the folder");
  // The target counts from a/b, where the link lies: three steps up lead through a and the output
  // folder to cache, so it means cache/x.
  add("symlink out from a subfolder", first().symlink("a/b/up", "../../../x"), "points outside the folder");
  add("symlink to an absolute path", first().symlink("passwd", "/etc/passwd"), "absolute path");
  // The link stays inside the folder and is accepted; the refusal is for the later member written
  // through it.
  add("symlink inside, then a member through it", first().folder("d").symlink("alias", "d").file("alias/x", "x"),
      "passes through the symbolic link");
  // Read as plain text, self/.. cancels out and the target seems to be outside/secret within the
  // folder. Followed on disk, self is the output folder, so self/.. is cache and the target lies
  // beyond the folder. A check of the text alone would let it pass.
  add("symlink chain leading out", first().symlink("self", ".").symlink("escape", "self/../outside/secret"),
      "leads outside the folder");
  add("hard link to a file outside", first().hardlink("h", (dir_ / "outside" / "secret").string()), "hard link");
  add("hard link climbing out", first().hardlink("h", "../../outside/secret"), "hard link");
  add("hard link to a name the archive did not write", first().hardlink("h", "elsewhere.txt"), "hard link");
  // a/l leads back to first.txt inside the folder and is accepted. The hard link is refused
  // because its target is a symbolic link and not a regular file of the archive.
  add("hard link to a link of the archive", first().symlink("a/l", "../first.txt").hardlink("h", "a/l"), "hard link");
  add("FIFO", first().fifo("pipe"), "is a FIFO");
  add("character device", first().char_device("null"), "is a character device");
  add("block device", first().block_device("loop"), "is a block device");

  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(out());
    fs::create_directories(out());
    try {
      extract(c.tar);
      ADD_FAILURE() << "no error";
    } catch (const ArchiveError& error) {
      EXPECT_THAT(error.what(), HasSubstr(c.message));
    }
    EXPECT_EQ(read_file(out() / "first.txt"), "kept");
    EXPECT_EQ(read_file(outside() / "secret"), "secret");
    // The temporary folder may itself be reached through a link, so the root is resolved before
    // resolved link targets are compared with it.
    const fs::path root = fs::canonical(out());
    for (const auto& entry : tree()) {
      EXPECT_THAT(entry, ::testing::Not(HasSubstr("special")));
      // Outside the output folder just the fixture's own entries may exist, plus the archive that
      // extract() leaves behind when unpacking throws.
      if (!entry.starts_with("cache/out")) {
        EXPECT_THAT(entry, ::testing::AnyOf("cache dir", "cache/archive file", "outside dir", "outside/secret file"));
      }
    }
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
      if (!it->is_symlink()) continue;
      // weakly_canonical accepts a path that does not fully exist, where canonical would throw, so
      // a dangling link does not abort the check.
      const auto real = fs::weakly_canonical(it->path());
      // The added "/" keeps a sibling whose name merely begins the same way, say cache/outer, from
      // counting as inside.
      EXPECT_TRUE(real == root || real.string().starts_with(root.string() + "/")) << it->path() << " -> " << real;
    }
  }
}

TEST_F(TarExtractorTest, AnArchiveThatIsNoTarOrIsCutShortIsAnArchiveErrorAndLeavesNoHalfWrittenMember) {
  const std::string big(200 * 1024, 'z');
  const std::string whole =
      TarArchiveBuilder().file("small.txt", "s").file("big.bin", big).bytes(TarCompression::kNone);
  struct Case {
    std::string name;
    std::string bytes;
  };
  // The cut falls inside big.bin: small.txt takes a 512-byte header and one padded 512-byte data
  // block, 1024 in all, then come the 512-byte header of big.bin and 100 KiB of its 200 KiB.
  const std::vector<Case> cases = {
      {"not an archive", "this is no tar archive, just text that goes on for a while......"},
      {"empty", ""},
      {"zip", std::string("PK\x03\x04", 4) + std::string(100, '\0')},
      {"cut short in the second member", whole.substr(0, 1024 + 512 + 100 * 1024)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(out());
    fs::create_directories(out());
    const fs::path archive = dir_ / "cache" / "archive";
    write_file(archive, c.bytes);
    EXPECT_THROW(extract_tar_archive(archive, out()), ArchiveError);
    EXPECT_FALSE(fs::exists(out() / "big.bin"));
  }
  // Reads what the last case left: small.txt was complete before the cut and stays. The cut
  // archive must therefore remain last in the list, since each round empties the folder.
  EXPECT_EQ(read_file(out() / "small.txt"), "s");
}

TEST_F(TarExtractorTest, AFileSystemRefusalIsASystemErrorNotAnArchiveError) {
  // A folder with content where the archive puts a file: the file system refuses to replace it.
  write_file(out() / "taken" / "inside", "x");
  const fs::path archive = dir_ / "archive";
  write_file(archive, TarArchiveBuilder().file("taken", "file").bytes());
  EXPECT_THROW(extract_tar_archive(archive, out()), std::system_error);
  // The folder in the way is neither emptied nor removed to make room for the member.
  EXPECT_EQ(read_file(out() / "taken" / "inside"), "x");
}

// A member that does not fit: write(2) fails part-way through it, and the disk writer only
// warns. Left alone, the member would come out at its full size with a hole where the data
// did not go, and be read as whole.
std::string member_that_does_not_fit() {
  // small.txt comes before the failure and after.txt behind it, so the list of files shows both
  // that earlier members stay and that unpacking stops. A megabyte of one repeated letter
  // compresses well, which keeps the archive small.
  return TarArchiveBuilder()
      .file("small.txt", "s")
      .file("big.bin", std::string(1 << 20, 'z'))
      .file("after.txt", "a")
      .bytes(TarCompression::kGzip);
}

TEST_F(TarExtractorTest, AMemberThatDoesNotFitOnAFullDiskFailsAndIsRemoved) {
  const fs::path archive = dir_ / "archive";
  write_file(archive, member_that_does_not_fit());
  std::string why;
  // The archive lies outside out(), where the small file system is mounted, so it takes none of
  // the 256 KiB. small.txt fits there, the 1 MiB of big.bin does not.
  const auto seen =
      extract_in_child(archive, [&] { return testing::mount_small_file_system(out(), 256 * 1024); }, why);
  // Whether a file system can be mounted depends on the machine, so a refusal skips the test
  // instead of failing it.
  if (!seen) GTEST_SKIP() << "no small file system here: " << why;
  EXPECT_THAT(seen->error, StartsWith(fmt::format("{} member big.bin was not written whole: ", ENOSPC)));
  EXPECT_THAT(seen->files, ElementsAre("small.txt 1"));
}

TEST_F(TarExtractorTest, AMemberCutShortByTheFileSizeLimitFailsAndIsRemoved) {
  // write(2) stops part-way through big.bin at the limit (not on a block boundary). With the
  // limit kept, nor could the disk writer give the member its full size at the end; lifted
  // after the refused write, like a disk on which space came free again, the later writes
  // go through, and only the refused one tells that a part of the member is missing.
  constexpr std::size_t kLimit = 256 * 1024 + 100;
  const fs::path archive = dir_ / "archive";
  write_file(archive, member_that_does_not_fit());
  for (const bool lifted : {false, true}) {
    SCOPED_TRACE(lifted ? "limit lifted after the refused write" : "limit kept");
    fs::remove_all(out());
    fs::create_directories(out());
    std::string why;
    const auto seen = extract_in_child(
        archive,
        [lifted] {
          // The empty optional returned after either call means that the limit is in place. This
          // lambda never reports a refusal, so a missing outcome fails the test below instead of
          // skipping it.
          lifted ? testing::limit_file_size_until_refused(kLimit) : testing::limit_file_size(kLimit);
          return std::optional<std::string>();
        },
        why);
    ASSERT_TRUE(seen) << why;
    EXPECT_THAT(seen->error, StartsWith(fmt::format("{} member big.bin was not written whole: ", EFBIG)));
    EXPECT_THAT(seen->files, ElementsAre("small.txt 1"));
  }
}

TEST_F(TarExtractorTest, AnArchivePastItsBoundsIsRefusedAndEverythingItWroteIsRemoved) {
  const fs::path archive = dir_ / "archive";
  write_file(archive, TarArchiveBuilder()
                          .file("small.txt", "s")
                          .file("deep/er/b.txt", "b")
                          .folder("kept")
                          .file("kept/c.txt", "c")
                          .file("earlier.txt", "replaced")
                          .symlink("link", "small.txt")
                          .hardlink("hard", "small.txt")
                          .file("big.bin", std::string(200 * 1024, 'z'))
                          .file("after.txt", "a")
                          .bytes());
  // Nine members: eight of one 4 KiB block each, and big.bin of 200 KiB.
  constexpr std::uintmax_t kWhole = 8 * 4096 + 200 * 1024;
  // What remains after a refusal, in the order of tree(). The folder kept was there before and
  // stays without c.txt, while deep and deep/er, made by the archive, go. earlier.txt is missing
  // because the archive had already replaced it, and its old content does not come back.
  const std::vector<std::string> left = {"archive file",        "cache dir",
                                         "cache/out dir",       "cache/out/kept dir",
                                         "cache/out/untouched.txt file", "outside dir",
                                         "outside/secret file"};
  std::vector<std::string> left_with_earlier = left;
  // Index 3 is right behind "cache/out dir", where sorting puts earlier.txt ahead of kept. A wrong
  // place would fail the comparison, as tree() is compared in order.
  left_with_earlier.insert(left_with_earlier.begin() + 3, "cache/out/earlier.txt file");
  struct Case {
    std::string name;
    ExtractionLimits limits;
    std::string message;
    std::vector<std::string> left;
  };
  // The seven members before big.bin count 7 x 4096 = 28672 bytes. With its 204800 the sum is
  // 233472, past 65536 but within 237567. In the second case after.txt then counts a whole
  // 4096-byte block for its one byte, which makes 237568, one too many.
  const std::vector<Case> cases = {
      {"bytes", {.max_bytes = 64 * 1024, .keep_free_bytes = 0},
       "member big.bin (204800 bytes) takes the archive past the 65536 bytes it may write", left},
      {"bytes, one short for the last member", {.max_bytes = kWhole - 1, .keep_free_bytes = 0},
       "member after.txt (1 bytes) takes the archive past the 237567 bytes it may write", left},
      // No disk has this much free: the first member is refused, nothing is replaced.
      {"free space", {.keep_free_bytes = std::numeric_limits<std::uintmax_t>::max()},
       "member small.txt (1 bytes) would leave less than 18446744073709551615 bytes free on the disk of ",
       left_with_earlier},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(out());
    // What the folder held before: a file the archive replaces goes with the archive's
    // members, a file and a folder it does not make stay.
    write_file(out() / "earlier.txt", "from before");
    write_file(out() / "untouched.txt", "from before");
    fs::create_directories(out() / "kept");
    try {
      extract_tar_archive(archive, out(), c.limits);
      ADD_FAILURE() << "no error";
    } catch (const ArchiveError& error) {
      EXPECT_THAT(error.what(), StartsWith(c.message));
    }
    EXPECT_EQ(tree(), c.left);
  }
  // Just within the bounds, the archive unpacks whole.
  fs::remove_all(out());
  fs::create_directories(out());
  // The bound is inclusive: a total equal to max_bytes passes, while a bound one byte lower is
  // refused above.
  extract_tar_archive(archive, out(), {.max_bytes = kWhole, .keep_free_bytes = 0});
  EXPECT_EQ(read_file(out() / "after.txt"), "a");
}

TEST_F(TarExtractorTest, WithTheServicesBoundsAMemberLargerThanTheFreeSpaceIsRefusedBeforeItIsWritten) {
  // Sparse, so that the archive stays small and a mistake would not fill the disk either.
  struct statvfs disk {};
  ASSERT_EQ(::statvfs(out().c_str(), &disk), 0);
  // f_bavail counts blocks of f_frsize bytes open to ordinary users. Widening before the
  // multiplication keeps the product from wrapping in a narrower type. The extra 4 GiB keep the
  // member too large even if some space comes free before the unpacking.
  const std::uint64_t beyond = std::uint64_t{disk.f_bavail} * disk.f_frsize + (std::uint64_t{4} << 30);
  const fs::path archive = dir_ / "archive";
  write_file(archive, TarArchiveBuilder().file("small.txt", "s").sparse_file("zeros.bin", "z", beyond).bytes());
  try {
    // No limits are passed, so the defaults of ExtractionLimits apply.
    extract_tar_archive(archive, out());
    ADD_FAILURE() << "no error";
  } catch (const ArchiveError& error) {
    EXPECT_THAT(error.what(), StartsWith(fmt::format("member zeros.bin ({} bytes) would leave less than {} bytes free",
                                                     beyond, ExtractionLimits::kDefaultKeepFreeBytes)));
  }
  // small.txt came before the refused member, yet it is gone too: breaking the free space bound
  // takes back what was already written.
  EXPECT_THAT(tree(), ElementsAre("archive file", "cache dir", "cache/out dir", "outside dir", "outside/secret file"));
}

TEST_F(TarExtractorTest, TheFreeSpaceKeptOnTheDiskBoundsAnArchive) {
  // A disk of 1 MiB, of which 512 KiB stay free: 100 KiB fit, 600 KiB more would not.
  const fs::path archive = dir_ / "archive";
  write_file(archive, TarArchiveBuilder()
                          .file("small.txt", "s")
                          .file("mid.bin", std::string(100 * 1024, 'm'))
                          .file("big.bin", std::string(600 * 1024, 'z'))
                          .file("after.txt", "a")
                          .bytes());
  std::string why;
  // About 924 KiB are free when big.bin has its turn. Its 600 KiB would fit on the disk but leave
  // some 324 KiB, less than the 512 KiB to keep, so the refusal comes from the bound and not as
  // ENOSPC.
  const auto seen = extract_in_child(
      archive, [&] { return testing::mount_small_file_system(out(), 1024 * 1024); }, why,
      {.keep_free_bytes = 512 * 1024});
  if (!seen) GTEST_SKIP() << "no small file system here: " << why;
  EXPECT_THAT(seen->error, StartsWith("ArchiveError member big.bin (614400 bytes) would leave less than 524288 bytes "
                                      "free on the disk of "));
  // ElementsAre() without arguments demands an empty list: small.txt and mid.bin were within the
  // bound but are removed again.
  EXPECT_THAT(seen->files, ElementsAre());
}

}  // namespace
}  // namespace ai_service::utils::archive
