/*
 * Collects member descriptions and turns them into a tar archive in memory through libarchive. The
 * chained adders append to members_, and bytes() walks that list in order, writing a header and,
 * for files with content, a body. It leaves the list unchanged, so it can be called again after
 * more members are added. member_names() goes the other way and reads the names back from finished
 * bytes. Both pass libarchive's results through check(), which turns failures into exceptions.
 */
#include "tests/support/tar_archive_builder.h"

#include <archive.h>
#include <archive_entry.h>
#include <sys/sysmacros.h>

#include <memory>
#include <stdexcept>

namespace ai_service::testing {
namespace {

// The deleters let unique_ptr release libarchive's handles when check() throws halfway through.
struct WriterFree {
  void operator()(struct archive* a) const { archive_write_free(a); }
};
struct ReaderFree {
  void operator()(struct archive* a) const { archive_read_free(a); }
};
struct EntryFree {
  void operator()(struct archive_entry* e) const { archive_entry_free(e); }
};

// Throws for ARCHIVE_FAILED and ARCHIVE_FATAL, which lie below ARCHIVE_WARN; a warning passes, as
// the operation still went through.
void check(struct archive* a, int r) {
  if (r < ARCHIVE_WARN) {
    const char* text = archive_error_string(a);
    throw std::runtime_error(std::string("tar builder: ") + (text != nullptr ? text : "libarchive failed"));
  }
}

}  // namespace

TarArchiveBuilder& TarArchiveBuilder::file(std::string name, std::string content) {
  members_.push_back({Kind::kFile, std::move(name), std::move(content)});
  return *this;
}
TarArchiveBuilder& TarArchiveBuilder::sparse_file(std::string name, std::string content, std::uint64_t size) {
  // Keeps the hole's length, size minus content, from wrapping below zero in bytes(). Equal sizes
  // are allowed and leave no hole.
  if (size < content.size()) throw std::invalid_argument("tar builder: a sparse file is smaller than its content");
  members_.push_back({Kind::kSparseFile, std::move(name), std::move(content), size});
  return *this;
}
TarArchiveBuilder& TarArchiveBuilder::folder(std::string name) {
  members_.push_back({Kind::kFolder, std::move(name), {}});
  return *this;
}
TarArchiveBuilder& TarArchiveBuilder::symlink(std::string name, std::string target) {
  members_.push_back({Kind::kSymlink, std::move(name), std::move(target)});
  return *this;
}
TarArchiveBuilder& TarArchiveBuilder::hardlink(std::string name, std::string target) {
  members_.push_back({Kind::kHardlink, std::move(name), std::move(target)});
  return *this;
}
TarArchiveBuilder& TarArchiveBuilder::fifo(std::string name) {
  members_.push_back({Kind::kFifo, std::move(name), {}});
  return *this;
}
TarArchiveBuilder& TarArchiveBuilder::char_device(std::string name) {
  members_.push_back({Kind::kCharDevice, std::move(name), {}});
  return *this;
}
TarArchiveBuilder& TarArchiveBuilder::block_device(std::string name) {
  members_.push_back({Kind::kBlockDevice, std::move(name), {}});
  return *this;
}

std::string TarArchiveBuilder::bytes(TarCompression compression) const {
  std::unique_ptr<struct archive, WriterFree> writer(archive_write_new());
  struct archive* a = writer.get();
  switch (compression) {
    case TarCompression::kNone:
      break;
    case TarCompression::kGzip:
      check(a, archive_write_add_filter_gzip(a));
      break;
    case TarCompression::kBzip2:
      check(a, archive_write_add_filter_bzip2(a));
      break;
    case TarCompression::kXz:
      check(a, archive_write_add_filter_xz(a));
      break;
  }
  check(a, archive_write_set_format_pax_restricted(a));
  // Size the output buffer after the content, with room for headers and padding.
  std::size_t capacity = 64 * 1024;
  // The buffer cannot grow while libarchive writes into it, so its size is estimated up front. A
  // member with 100 bytes of data and a 9-byte name adds 100 + 18 + 1536 = 1654 bytes. A sparse
  // file's hole is not counted, as it is not stored.
  for (const auto& member : members_) capacity += member.data.size() + member.name.size() * 2 + 3 * 512;
  std::string out(capacity, '\0');
  std::size_t used = 0;
  check(a, archive_write_open_memory(a, out.data(), out.size(), &used));
  for (const auto& member : members_) {
    // A fresh entry per member, so that no link target or sparse map carries over from the one
    // before.
    std::unique_ptr<struct archive_entry, EntryFree> entry(archive_entry_new());
    struct archive_entry* e = entry.get();
    archive_entry_set_pathname(e, member.name.c_str());
    // A fixed time keeps the headers independent of when the test runs.
    archive_entry_set_mtime(e, 1700000000, 0);
    archive_entry_set_perm(e, 0644);
    switch (member.kind) {
      case Kind::kFile:
        archive_entry_set_filetype(e, AE_IFREG);
        archive_entry_set_size(e, static_cast<la_int64_t>(member.data.size()));
        break;
      case Kind::kSparseFile:
        archive_entry_set_filetype(e, AE_IFREG);
        archive_entry_set_size(e, static_cast<la_int64_t>(member.size));
        // Declares the content as the one data region; the rest, up to the size set above, is a
        // hole.
        archive_entry_sparse_add_entry(e, 0, static_cast<la_int64_t>(member.data.size()));
        break;
      case Kind::kFolder:
        archive_entry_set_filetype(e, AE_IFDIR);
        // Replaces the 0644 set above, since a folder needs its execute bits to be entered.
        archive_entry_set_perm(e, 0755);
        break;
      case Kind::kSymlink:
        archive_entry_set_filetype(e, AE_IFLNK);
        archive_entry_set_symlink(e, member.data.c_str());
        break;
      case Kind::kHardlink:
        archive_entry_set_filetype(e, AE_IFREG);
        archive_entry_set_hardlink(e, member.data.c_str());
        break;
      case Kind::kFifo:
        archive_entry_set_filetype(e, AE_IFIFO);
        break;
      case Kind::kCharDevice:
        archive_entry_set_filetype(e, AE_IFCHR);
        archive_entry_set_rdev(e, makedev(1, 3));
        break;
      case Kind::kBlockDevice:
        archive_entry_set_filetype(e, AE_IFBLK);
        archive_entry_set_rdev(e, makedev(7, 0));
        break;
    }
    check(a, archive_write_header(a, e));
    // For links, data holds the target, which already went into the header and must not be written
    // as a body.
    if ((member.kind == Kind::kFile || member.kind == Kind::kSparseFile) && !member.data.empty()) {
      // A negative result of any kind is passed on as ARCHIVE_FATAL, so that even a warning code
      // throws here.
      if (archive_write_data(a, member.data.data(), member.data.size()) < 0) check(a, ARCHIVE_FATAL);
    }
    if (member.kind == Kind::kSparseFile) {
      // The writer is handed the hole too, and stores none of it.
      const std::string zeros(1 << 20, '\0');
      // With 10 bytes of content and a size of 2,500,000, left starts at 2,499,990 and the parts
      // are 1,048,576, 1,048,576 and 402,838. A part never exceeds left, so the unsigned count
      // ends exactly at 0.
      for (std::uint64_t left = member.size - member.data.size(); left > 0;) {
        const std::size_t part = left < zeros.size() ? static_cast<std::size_t>(left) : zeros.size();
        if (archive_write_data(a, zeros.data(), part) < 0) check(a, ARCHIVE_FATAL);
        left -= part;
      }
    }
  }
  // Closing flushes the compressor and writes the end of the archive, so used is final only after
  // it; the resize then cuts off the spare capacity.
  check(a, archive_write_close(a));
  out.resize(used);
  return out;
}

std::vector<std::string> TarArchiveBuilder::member_names(std::string_view archive) {
  std::unique_ptr<struct archive, ReaderFree> reader(archive_read_new());
  struct archive* a = reader.get();
  check(a, archive_read_support_filter_all(a));
  check(a, archive_read_support_format_tar(a));
  check(a, archive_read_open_memory(a, archive.data(), archive.size()));
  std::vector<std::string> names;
  struct archive_entry* entry = nullptr;
  // The end of the archive is tested before check(), so it ends the loop normally, while a damaged
  // header throws. Bodies need no reading, as the next header call skips them.
  for (int r; (r = archive_read_next_header(a, &entry)) != ARCHIVE_EOF;) {
    check(a, r);
    names.emplace_back(archive_entry_pathname(entry));
  }
  return names;
}

}  // namespace ai_service::testing
