#include "ai_service/utils/archive/tar_extractor.h"

#include "ai_service_common/utils/folders.h"

#include <archive.h>
#include <archive_entry.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <sys/statvfs.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <system_error>
#include <vector>

namespace ai_service::utils::archive {
namespace {

namespace fs = std::filesystem;

constexpr int kFlags = ARCHIVE_EXTRACT_SECURE_SYMLINKS | ARCHIVE_EXTRACT_SECURE_NODOTDOT;
constexpr mode_t kFileMode = 0644;
constexpr mode_t kFolderMode = 0755;
constexpr std::size_t kReadBlockSize = 64 * 1024;
// The unit in which members are charged to the archive's bounds: a file system block.
constexpr std::uintmax_t kChargeBlock = 4096;

struct ReaderFree {
  void operator()(struct archive* a) const { archive_read_free(a); }
};
struct WriterFree {
  void operator()(struct archive* a) const { archive_write_free(a); }
};
using Reader = std::unique_ptr<struct archive, ReaderFree>;
using Writer = std::unique_ptr<struct archive, WriterFree>;

std::string error_text(struct archive* a) {
  const char* text = archive_error_string(a);
  return text != nullptr ? text : "unknown archive error";
}

[[noreturn]] void refuse(const std::string& why) { throw ArchiveError(why); }

// A failure of the disk writer: the file system's (errno set) or libarchive's own refusal.
// `context`, when given, goes before libarchive's text.
[[noreturn]] void raise_writer_error(struct archive* writer, const std::string& context = {}) {
  const std::string text = context.empty() ? error_text(writer) : fmt::format("{}: {}", context, error_text(writer));
  const int eno = archive_errno(writer);
  if (eno > 0) throw std::system_error(eno, std::generic_category(), text);
  throw ArchiveError(text);
}

// Whether a disk writer call did all it was asked. The disk writer answers only ARCHIVE_WARN
// when write(2) fails part-way through a member (no space, the file size limit) and when the
// archive holds more data than the member's size, and would then finish the file at its
// full size with a hole: a warning is a failure here like any worse code.
bool written(la_ssize_t code) { return code >= ARCHIVE_OK; }

// A member name as a clean relative path ("./a//b" -> "a/b"); empty for the archive root.
fs::path member_path(const char* name) {
  if (name == nullptr || *name == '\0') refuse("a member has no name");
  const fs::path path(name);
  if (path.has_root_path()) refuse(fmt::format("member {} has an absolute name", name));
  fs::path clean;
  for (const auto& part : path) {
    if (part == "..") refuse(fmt::format("member {} climbs out of the folder through \"..\"", name));
    if (part.empty() || part == ".") continue;
    clean /= part;
  }
  return clean;
}

const char* special_kind(mode_t type) {
  switch (type) {
    case AE_IFIFO:
      return "a FIFO";
    case AE_IFSOCK:
      return "a socket";
    case AE_IFCHR:
      return "a character device";
    case AE_IFBLK:
      return "a block device";
    default:
      return "of an unknown type";
  }
}

// What a member is charged against the archive's bounds: its size in whole blocks, and one
// block at least (a folder, a link or an empty file still takes an inode and a block).
std::uintmax_t charge_of(la_int64_t size) {
  const std::uintmax_t bytes = size > 0 ? static_cast<std::uintmax_t>(size) : 0;
  return std::max<std::uintmax_t>(1, (bytes + kChargeBlock - 1) / kChargeBlock) * kChargeBlock;
}

// One unpacking into one folder.
class Extraction {
 public:
  Extraction(fs::path root, const ExtractionLimits& limits) : root_(std::move(root)), limits_(limits) {}

  void run(const fs::path& archive_path) {
    try {
      unpack(archive_path);
    } catch (...) {
      abandon();
      if (over_bounds_) remove_made();
      remove_outward_links();
      throw;
    }
    if (const auto outward = remove_outward_links()) {
      refuse(fmt::format("symbolic link {} leads outside the folder", outward->string()));
    }
  }

 private:
  void unpack(const fs::path& archive_path) {
    reader_.reset(archive_read_new());
    writer_.reset(archive_write_disk_new());
    if (!reader_ || !writer_) throw std::bad_alloc();
    // The built-in decompressors only: "all filters" would also run outside programs (lrzip,
    // lzop, ...) on bytes that came from a peer.
    for (const auto support : {archive_read_support_filter_gzip, archive_read_support_filter_bzip2,
                               archive_read_support_filter_xz, archive_read_support_format_tar}) {
      if (support(reader_.get()) != ARCHIVE_OK) refuse(error_text(reader_.get()));
    }
    if (archive_write_disk_set_options(writer_.get(), kFlags) != ARCHIVE_OK) raise_writer_error(writer_.get());
    if (archive_read_open_filename(reader_.get(), archive_path.c_str(), kReadBlockSize) != ARCHIVE_OK) {
      refuse(error_text(reader_.get()));
    }
    for (;;) {
      struct archive_entry* entry = nullptr;
      const int r = archive_read_next_header(reader_.get(), &entry);
      if (r == ARCHIVE_EOF) break;
      if (r < ARCHIVE_WARN) refuse(error_text(reader_.get()));
      write_member(entry);
    }
    if (!written(archive_write_close(writer_.get()))) raise_writer_error(writer_.get());
  }

  void write_member(struct archive_entry* entry) {
    const char* name = archive_entry_pathname(entry);
    const fs::path rel = member_path(name);
    // `name` points into the entry, whose name is replaced below: the messages use a copy.
    const std::string shown_name(name);
    const mode_t type = archive_entry_filetype(entry);
    const char* hardlink = archive_entry_hardlink(entry);
    if (rel.empty()) {
      // "./": the output folder itself.
      if (type != AE_IFDIR || hardlink != nullptr) refuse(fmt::format("member {} names the folder itself", name));
      return;
    }
    check_no_link_on_the_way(rel, name);
    const fs::path target = root_ / rel;
    if (hardlink != nullptr) {
      archive_entry_set_hardlink(entry, hard_link_target(hardlink, name).c_str());
    } else if (type == AE_IFLNK) {
      check_symbolic_link(rel, archive_entry_symlink(entry), name);
    } else if (type == AE_IFREG || type == AE_IFDIR) {
      archive_entry_set_perm(entry, type == AE_IFDIR ? kFolderMode : kFileMode);
    } else {
      refuse(fmt::format("member {} is {}", name, special_kind(type)));
    }
    charge(shown_name, archive_entry_size(entry));
    note_made(rel, type);
    // The writer resolves relative names against the working folder, which is the process's.
    archive_entry_set_pathname(entry, target.c_str());

    const int header = archive_write_header(writer_.get(), entry);
    // From a warning on, the member exists on disk and is removed if it is not finished.
    if (header >= ARCHIVE_WARN) partial_ = target;
    if (!written(header)) raise_writer_error(writer_.get(), fmt::format("member {} could not be created", shown_name));
    if (archive_entry_size(entry) > 0) copy_data(shown_name);
    // Finishing a file writes what a sparse member leaves out at its end: it can fail too.
    if (!written(archive_write_finish_entry(writer_.get()))) {
      raise_writer_error(writer_.get(), fmt::format("member {} was not written whole", shown_name));
    }
    partial_.reset();
    if (hardlink == nullptr && type == AE_IFREG) regular_files_.insert(rel);
  }

  void copy_data(const std::string& name) {
    for (;;) {
      const void* block = nullptr;
      std::size_t size = 0;
      la_int64_t offset = 0;
      const int r = archive_read_data_block(reader_.get(), &block, &size, &offset);
      if (r == ARCHIVE_EOF) return;
      if (r < ARCHIVE_WARN) refuse(error_text(reader_.get()));
      if (!written(archive_write_data_block(writer_.get(), block, size, offset))) {
        raise_writer_error(writer_.get(), fmt::format("member {} was not written whole", name));
      }
    }
  }

  // Charges a member of `size` bytes to the archive before it is created; past a bound the
  // member is refused and the unpacking removes what it made.
  void charge(const std::string& name, la_int64_t size) {
    const std::uintmax_t charge = charge_of(size);
    if (charge > limits_.max_bytes - charged_) {
      over_bounds_ = true;
      refuse(fmt::format("member {} ({} bytes) takes the archive past the {} bytes it may write", name, size,
                         limits_.max_bytes));
    }
    if (limits_.keep_free_bytes > 0 && charge > free_bytes_to_spend()) {
      over_bounds_ = true;
      refuse(fmt::format("member {} ({} bytes) would leave less than {} bytes free on the disk of {}", name, size,
                         limits_.keep_free_bytes, root_.string()));
    }
    charged_ += charge;
  }

  // The free space of the output folder's file system above the part kept free.
  std::uintmax_t free_bytes_to_spend() const {
    struct statvfs disk {};
    if (::statvfs(root_.c_str(), &disk) != 0) {
      throw std::system_error(errno, std::generic_category(), "cannot inspect the file system of " + root_.string());
    }
    const std::uintmax_t available = static_cast<std::uintmax_t>(disk.f_bavail) * disk.f_frsize;
    return available > limits_.keep_free_bytes ? available - limits_.keep_free_bytes : 0;
  }

  // Notes what writing the member at `rel` creates or replaces: the folders missing on its
  // way and the member itself, unless it is a folder that exists already.
  void note_made(const fs::path& rel, mode_t type) {
    fs::path at = root_;
    bool missing = false;
    for (const auto& part : rel.parent_path()) {
      at /= part;
      struct stat st {};
      missing = missing || ::lstat(at.c_str(), &st) != 0;
      if (missing) made_.push_back(at);
    }
    const fs::path target = root_ / rel;
    struct stat st {};
    if (type != AE_IFDIR || ::lstat(target.c_str(), &st) != 0) made_.push_back(target);
  }

  // Removes what the archive made, the last made first, so that a folder goes once what the
  // archive put in it is gone (a folder holding anything else stays).
  void remove_made() noexcept {
    for (auto it = made_.rbegin(); it != made_.rend(); ++it) {
      std::error_code ignored;
      fs::remove(*it, ignored);
    }
  }

  // Every folder on the way to `rel` that exists must be a real folder.
  void check_no_link_on_the_way(const fs::path& rel, const char* name) const {
    fs::path at = root_;
    for (const auto& part : rel.parent_path()) {
      at /= part;
      struct stat st {};
      if (::lstat(at.c_str(), &st) != 0) return;  // the writer makes the rest
      if (S_ISLNK(st.st_mode)) refuse(fmt::format("member {} passes through the symbolic link {}", name, at.string()));
    }
  }

  // A link target read from the link's folder must stay inside; later links are checked at
  // the end, when every link of the archive exists.
  static void check_symbolic_link(const fs::path& rel, const char* link_target, const char* name) {
    if (link_target == nullptr || *link_target == '\0') refuse(fmt::format("symbolic link {} has no target", name));
    const fs::path target(link_target);
    if (target.has_root_path())
      refuse(fmt::format("symbolic link {} points to the absolute path {}", name, link_target));
    fs::path resolved = rel.parent_path();
    for (const auto& part : target) {
      if (part == "..") {
        if (resolved.empty()) refuse(fmt::format("symbolic link {} points outside the folder: {}", name, link_target));
        resolved = resolved.parent_path();
      } else if (!part.empty() && part != ".") {
        resolved /= part;
      }
    }
  }

  // The absolute path of a hard link's target: a regular file that this archive wrote.
  fs::path hard_link_target(const char* link_target, const char* name) const {
    const auto refuse_link = [&] {
      refuse(fmt::format("hard link {} does not point to a file of the archive: {}", name, link_target));
    };
    fs::path rel;
    try {
      rel = member_path(link_target);
    } catch (const ArchiveError&) {
      refuse_link();
    }
    if (rel.empty() || !regular_files_.contains(rel)) refuse_link();
    check_no_link_on_the_way(rel, name);
    const fs::path target = root_ / rel;
    struct stat st {};
    if (::lstat(target.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) refuse_link();
    return target;
  }

  // Frees the writer (which closes the member in progress) and removes that member.
  void abandon() noexcept {
    writer_.reset();
    reader_.reset();
    if (partial_) {
      std::error_code ignored;
      fs::remove(*partial_, ignored);
    }
  }

  // Removes every symbolic link in the folder whose target, followed to the end, is outside
  // it (or cannot be followed); the first one removed, if any.
  std::optional<fs::path> remove_outward_links() noexcept {
    std::optional<fs::path> first;
    std::vector<fs::path> outward;
    std::error_code ec;
    for (fs::recursive_directory_iterator it(root_, ec), end; !ec && it != end; it.increment(ec)) {
      std::error_code type_ec;
      if (!it->is_symlink(type_ec)) continue;
      // From the link's own folder, which is a real folder inside: a dangling target is
      // resolved as far as it exists and then by its name.
      std::error_code resolve_ec;
      const fs::path target = fs::read_symlink(it->path(), resolve_ec);
      const fs::path real =
          resolve_ec ? fs::path() : fs::weakly_canonical(it->path().parent_path() / target, resolve_ec);
      if (resolve_ec || !ai_service_common::utils::is_within(real, root_)) outward.push_back(it->path());
    }
    for (const auto& link : outward) {
      std::error_code ignored;
      fs::remove(link, ignored);
      if (!first) first = link.lexically_relative(root_);
    }
    return first;
  }

  const fs::path root_;
  const ExtractionLimits limits_;
  Reader reader_;
  Writer writer_;
  std::set<fs::path> regular_files_;  // relative names written as regular files
  std::optional<fs::path> partial_;   // the member being written
  std::vector<fs::path> made_;        // what the members created, in order (see note_made)
  std::uintmax_t charged_ = 0;        // bytes charged to the members so far
  bool over_bounds_ = false;          // a member was refused for the archive's bounds
};

}  // namespace

void extract_tar_archive(const std::filesystem::path& archive_path, const std::filesystem::path& output_dir,
                         const ExtractionLimits& limits) {
  Extraction(std::filesystem::canonical(output_dir), limits).run(archive_path);
}

}  // namespace ai_service::utils::archive
