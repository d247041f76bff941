// Builds tar archives in memory for tests of code that unpacks them: regular files, folders,
// symbolic and hard links, FIFOs and devices, under any name (absolute and ".." names are
// written as given), in the POSIX pax format, compressed with gzip, bzip2, xz or not at all.
// A sparse file holds its content at the start and a hole up to its size, which the archive
// does not store: a few bytes of archive for a file of gigabytes.
//
//   TarArchiveBuilder tar;
//   tar.file("info.json", R"({"index_content_type": "pdf", "blocks": []})").symlink("up", "../x");
//   std::string bytes = tar.bytes(TarCompression::kGzip);
//
// Thread safety: not thread-safe; one builder per test.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace ai_service::testing {

enum class TarCompression { kNone, kGzip, kBzip2, kXz };

class TarArchiveBuilder {
 public:
  enum class Kind { kFile, kSparseFile, kFolder, kSymlink, kHardlink, kFifo, kCharDevice, kBlockDevice };
  struct Member {
    Kind kind;
    std::string name;
    std::string data;        // a file's content, a link's target
    std::uint64_t size = 0;  // a sparse file's size
  };

  TarArchiveBuilder& file(std::string name, std::string content);
  // A file of `size` bytes (at least the content's) that holds `content` at its start.
  TarArchiveBuilder& sparse_file(std::string name, std::string content, std::uint64_t size);
  TarArchiveBuilder& folder(std::string name);
  TarArchiveBuilder& symlink(std::string name, std::string target);
  TarArchiveBuilder& hardlink(std::string name, std::string target);
  TarArchiveBuilder& fifo(std::string name);
  TarArchiveBuilder& char_device(std::string name);
  TarArchiveBuilder& block_device(std::string name);

  // The archive of the members so far, in order. Throws std::runtime_error when libarchive
  // refuses one.
  std::string bytes(TarCompression compression = TarCompression::kGzip) const;

  // The member names of an archive, as a reader sees them (a check that a fixture holds the
  // names it is meant to).
  static std::vector<std::string> member_names(std::string_view archive);

 private:
  std::vector<Member> members_;
};

}  // namespace ai_service::testing
