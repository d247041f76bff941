#include "ai_service_common/utils/file_utils.h"

#include "ai_service_common/exceptions/service_exception.h"
#include "ai_service_common/utils/file_utils_seams.h"
#include "ai_service_common/utils/logger.h"
#include "ai_service_common/utils/text_decoding.h"
#include "ai_service_common/utils/text_encoding.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <limits>
#include <memory>
#include <system_error>

namespace ai_service_common::utils {
namespace {

namespace fs = std::filesystem;
using exceptions::UnauthorizedFileWriteError;

// Whether a read follows a link at the file's own name.
enum class LinkAtName { kFollow, kRefuse };

[[noreturn]] void throw_errno(const std::string& what, const fs::path& path) {
  throw fs::filesystem_error(what, path, std::error_code(errno, std::generic_category()));
}

bool exists_following_links(const fs::path& path) {
  std::error_code ec;
  return fs::exists(path, ec);
}

class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) : fd_(fd) {}
  ~FileDescriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  int get() const { return fd_; }
  // Closes now, reporting the error that a deferred write may only show here.
  void close(const fs::path& path) {
    const int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0) throw_errno("cannot close", path);
  }

 private:
  int fd_;
};

// Opens a new file at `temporary` for writing, owner-only whatever the umask. The open is
// exclusive and follows no link, so nothing planted at the name (a link to another file, a
// FIFO) is ever written through. Whatever sits there (the leftover of an interrupted write,
// or something planted) is unlinked once - a link goes, not its target - and the open
// tried again; a folder at the name stays and fails the write.
int open_temporary(const fs::path& temporary) {
  constexpr int kFlags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
  int fd = ::open(temporary.c_str(), kFlags, S_IRUSR | S_IWUSR);
  if (fd < 0 && errno == EEXIST && ::unlink(temporary.c_str()) == 0) {
    fd = ::open(temporary.c_str(), kFlags, S_IRUSR | S_IWUSR);
  }
  if (fd < 0) throw_errno("cannot open", temporary);
  if (::fchmod(fd, S_IRUSR | S_IWUSR) != 0) {
    const int error = errno;
    ::close(fd);
    errno = error;
    throw_errno("cannot set the mode of", temporary);
  }
  return fd;
}

std::atomic<FolderSync> folder_sync{&::fsync};

// Flushes the folder so that a rename in it survives a power loss. The replacement has
// happened already: a failure here changes nothing about what the file holds, so it is
// logged and not raised, and callers never undo a write that took place.
void flush_folder(const fs::path& folder, const fs::path& target) {
  FileDescriptor dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.get() >= 0 && folder_sync.load()(dir.get()) == 0) return;
  const std::error_code error(errno, std::generic_category());
  common_logger_or_bare().warning("Could not flush folder {} after replacing {}: {}", folder.string(),
                                  target.string(), error.message());
}

// Writes all of `data` to `fd`.
void write_all(int fd, std::string_view data, const fs::path& path) {
  while (!data.empty()) {
    const ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      throw_errno("cannot write", path);
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
}

// Writes what `produce` passes to its sink to `temporary` (gathered into writes of a few
// tens of kilobytes), flushes it to disk, renames it over `target` and flushes the folder.
void write_and_replace(const fs::path& target, const fs::path& temporary,
                       const std::function<void(const std::function<void(std::string_view)>&)>& produce) {
  constexpr std::size_t kWriteSize = 64 * 1024;
  FileDescriptor file(open_temporary(temporary));
  std::string pending;
  pending.reserve(kWriteSize);
  produce([&](std::string_view piece) {
    if (pending.size() + piece.size() > kWriteSize) {
      write_all(file.get(), pending, temporary);
      pending.clear();
    }
    if (piece.size() >= kWriteSize) {
      write_all(file.get(), piece, temporary);
    } else {
      pending.append(piece);
    }
  });
  write_all(file.get(), pending, temporary);
  if (::fsync(file.get()) != 0) throw_errno("cannot flush", temporary);
  file.close(temporary);
  if (::rename(temporary.c_str(), target.c_str()) != 0) {
    throw fs::filesystem_error("cannot replace", temporary, target, std::error_code(errno, std::generic_category()));
  }
  fs::path folder = target.parent_path();
  if (folder.empty()) folder = ".";
  flush_folder(folder, target);
}

// Where a write to `file_path` lands: a link at that name is followed to its end, so that a
// state or configuration file kept as a link stays a link and what it leads to gets the
// new content; anything else is written at its own name. Only a regular file is ever
// replaced, and a missing one created only in a folder that exists: a folder, FIFO, socket
// or device at the name or at a link's end (a switched-off file kept as a link to a null
// device, say) is refused and left as it is, as is a link into a folder that is not there.
// The refusals are file-system errors, so a store's save fails as for any other cause.
fs::path write_target(const fs::path& file_path) {
  const fs::path target = FileUtils::link_destination(file_path);
  const bool through_link = target != file_path;
  struct stat status {};
  if (::lstat(target.c_str(), &status) == 0) {
    if (S_ISREG(status.st_mode)) return target;
    const std::string what = fmt::format("will not replace {}, only a regular file", file_kind_name(status.st_mode));
    const auto code = std::make_error_code(S_ISDIR(status.st_mode) ? std::errc::is_a_directory
                                                                   : std::errc::operation_not_supported);
    if (through_link) throw fs::filesystem_error(what + " reached through a link", file_path, target, code);
    throw fs::filesystem_error(what, file_path, code);
  }
  if (errno != ENOENT) throw_errno("cannot inspect", target);
  if (through_link) {
    const fs::path folder = target.parent_path().empty() ? fs::path(".") : target.parent_path();
    if (::stat(folder.c_str(), &status) != 0 || !S_ISDIR(status.st_mode)) {
      throw fs::filesystem_error("the link leads into a folder that does not exist", file_path, target,
                                 std::make_error_code(std::errc::no_such_file_or_directory));
    }
  }
  return target;
}

// Removes a write's temporary file; never a folder that happens to carry its name.
void remove_temporary(const fs::path& path) { ::unlink(path.c_str()); }

NotRegularFileError not_regular(const fs::path& path, mode_t mode) {
  return NotRegularFileError("File " + path.string() + " is " + file_kind_name(mode) + ", not a regular file.");
}

// Every byte of the regular file at `path`. With LinkAtName::kFollow a link at the name is
// followed (the service's own state and configuration); with kRefuse it is refused (a file
// that a client or daemon provides). A file missing at the open is FileNotFoundError; a
// folder, FIFO, socket or device (or a link to one, or a refused link) is
// NotRegularFileError; a file above `max_bytes` is FileTooLargeError. The kind is checked
// before the open, so nothing but a regular file is ever opened, and again on the open
// file, which does not block: a FIFO swapped in meanwhile is refused, not waited on.
std::string read_bytes(const fs::path& path, LinkAtName link = LinkAtName::kFollow,
                       std::size_t max_bytes = std::numeric_limits<std::size_t>::max()) {
  const bool follow = link == LinkAtName::kFollow;
  struct stat status {};
  if ((follow ? ::stat(path.c_str(), &status) : ::lstat(path.c_str(), &status)) != 0) {
    if (errno == ENOENT) throw FileNotFoundError("File " + path.string() + " does not exist.");
    throw_errno("cannot inspect", path);
  }
  if (!S_ISREG(status.st_mode)) throw not_regular(path, status.st_mode);
  FileDescriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | (follow ? 0 : O_NOFOLLOW)));
  if (file.get() < 0) {
    if (errno == ENOENT) throw FileNotFoundError("File " + path.string() + " does not exist.");
    if (errno == ELOOP && !follow) throw not_regular(path, S_IFLNK);
    throw_errno("cannot open", path);
  }
  if (::fstat(file.get(), &status) != 0) throw_errno("cannot inspect", path);
  if (!S_ISREG(status.st_mode)) throw not_regular(path, status.st_mode);
  const auto too_large = [&] {
    return FileTooLargeError(fmt::format("File {} is larger than {} bytes.", path.string(), max_bytes));
  };
  if (static_cast<std::uintmax_t>(status.st_size) > max_bytes) throw too_large();
  std::string bytes;
  // Room for the whole file at once: growing by doubling would hold up to twice its size.
  bytes.reserve(static_cast<std::size_t>(status.st_size));
  char buffer[1 << 16];
  while (true) {
    const ssize_t n = ::read(file.get(), buffer, sizeof buffer);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      throw_errno("cannot read", path);
    }
    // A file that grows while it is read is bounded as well.
    if (static_cast<std::size_t>(n) > max_bytes - bytes.size()) throw too_large();
    bytes.append(buffer, static_cast<std::size_t>(n));
  }
  return bytes;
}

// Text read as text: "\r\n" and a lone "\r" become "\n", in place (the text only shrinks).
std::string universal_newlines(std::string text) {
  std::size_t out = text.find('\r');
  if (out == std::string::npos) return text;
  for (std::size_t i = out; i < text.size(); ++i) {
    if (text[i] == '\r') {
      text[out++] = '\n';
      if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
    } else {
      text[out++] = text[i];
    }
  }
  text.resize(out);
  return text;
}

void require_existing(const fs::path& path) {
  if (!exists_following_links(path)) throw FileNotFoundError("File " + path.string() + " does not exist.");
}

// UTF-8 text of a JSON or record file; failures other than a vanished file are not logged.
std::string read_json_text(const fs::path& path, const char* log_format, LinkAtName link = LinkAtName::kFollow,
                           std::size_t max_bytes = std::numeric_limits<std::size_t>::max()) {
  std::string bytes;
  try {
    bytes = read_bytes(path, link, max_bytes);
  } catch (const FileNotFoundError& e) {
    common_logger_or_bare().error(fmt::runtime(log_format), e.what(), path.string());
    throw;
  }
  return universal_newlines(checked_utf8(std::move(bytes)));
}

// Creates the folder and its missing parents, each owner-only (0700) whatever the umask;
// folders that exist already keep their mode. A folder made meanwhile by someone else is
// no error.
void create_private_directories(const fs::path& dir_path) {
  std::error_code ec;
  if (fs::is_directory(dir_path, ec)) return;
  const fs::path parent = dir_path.parent_path();
  if (!parent.empty() && parent != dir_path) create_private_directories(parent);
  if (::mkdir(dir_path.c_str(), S_IRWXU) == 0) {
    if (::chmod(dir_path.c_str(), S_IRWXU) != 0) throw_errno("cannot set the mode of", dir_path);
    return;
  }
  if (errno == EEXIST && fs::is_directory(dir_path, ec)) return;
  throw_errno("cannot create directory", dir_path);
}

}  // namespace

FolderSync set_folder_sync_for_testing(FolderSync sync) { return folder_sync.exchange(sync); }

fs::path FileUtils::link_destination(const fs::path& path) {
  // As the kernel's limit on links followed in one lookup.
  constexpr int kMaxLinks = 40;
  fs::path at = path;
  for (int followed = 0; followed <= kMaxLinks; ++followed) {
    std::error_code ec;
    if (!fs::is_symlink(fs::symlink_status(at, ec))) return at;
    const fs::path to = fs::read_symlink(at);
    at = to.is_absolute() ? to : at.parent_path() / to;
  }
  throw fs::filesystem_error("cannot follow the link", path,
                             std::make_error_code(std::errc::too_many_symbolic_link_levels));
}

fs::path FileUtils::temporary_path(const fs::path& file_path) {
  const std::string name = file_path.filename().string();
  const auto dot = name.rfind('.');
  const bool has_extension = dot != std::string::npos && dot != 0 && dot + 1 != name.size();
  std::string temporary;
  if (has_extension && name.substr(dot) == ".tmp") {
    temporary = name + ".tmp";  // x.tmp must not be its own temporary sibling
  } else if (has_extension) {
    temporary = name.substr(0, dot) + ".tmp";
  } else {
    temporary = name + ".tmp";
  }
  return file_path.parent_path() / temporary;
}

void FileUtils::ensure_directory_exists(const fs::path& dir_path, bool create) {
  if (exists_following_links(dir_path)) return;
  if (!create) {
    throw FileNotFoundError("Directory " + dir_path.string() + " does not exist and create is set to False.");
  }
  create_private_directories(dir_path);
}

void FileUtils::ensure_file_directory_exists(const fs::path& file_path, bool create) {
  std::error_code ec;
  if (fs::is_directory(file_path, ec)) {
    ensure_directory_exists(file_path, create);
    return;
  }
  const fs::path parent = file_path.parent_path();
  ensure_directory_exists(parent.empty() ? fs::path(".") : parent, create);
}

void FileUtils::save_file(const fs::path& file_path, std::string_view data, bool create_dir) {
  save_binary_file(file_path, data, create_dir);
}

void FileUtils::save_binary_file(const fs::path& file_path, std::string_view data, bool create_dir) {
  ensure_file_directory_exists(file_path, create_dir);
  fs::path temporary;
  try {
    const fs::path target = write_target(file_path);
    temporary = temporary_path(target);
    write_and_replace(target, temporary, [data](const auto& sink) { sink(data); });
  } catch (const std::exception& e) {
    common_logger_or_bare().error("Error saving file: {}. File path: {}", e.what(), file_path.string());
    if (!temporary.empty()) remove_temporary(temporary);
    throw;
  }
}

void FileUtils::save_record_text(const fs::path& file_path, const std::function<void(const TextSink&)>& serialise,
                                 bool create_dir) {
  ensure_file_directory_exists(file_path, create_dir);
  fs::path temporary;
  try {
    const fs::path target = write_target(file_path);
    temporary = temporary_path(target);
    write_and_replace(target, temporary, serialise);
  } catch (const std::exception& e) {
    // The writer's own temporary file goes without the guard: the guard confines deletes
    // of the service's files, and refusing here would hide the real error and leave it.
    if (!temporary.empty()) remove_temporary(temporary);
    common_logger_or_bare().error("Error saving file: {}, file path: {}", e.what(), file_path.string());
    throw;
  }
}

std::string FileUtils::detect_encoding(const fs::path& file_path) {
  return guess_text_encoding(read_bytes(file_path));
}

std::string FileUtils::load_file(const fs::path& file_path, bool detect) {
  require_existing(file_path);
  try {
    // One read: the bytes are decoded in place of a second read as text.
    std::string bytes = read_bytes(file_path);
    return universal_newlines(detect ? decode_text_of_unknown_encoding(std::move(bytes))
                                     : checked_utf8(std::move(bytes)));
  } catch (const std::exception& e) {
    common_logger_or_bare().error("Error loading file: {}. File path: {}", e.what(), file_path.string());
    throw;
  }
}

void FileUtils::load_record(const fs::path& file_path, const std::function<void(const record::Json&)>& validate) {
  require_existing(file_path);
  static constexpr const char* kLogFormat = "Error loading record object: {}, file path: {}";
  const std::string text = read_json_text(file_path, kLogFormat);
  try {
    validate(record::parse_json(text, true));
  } catch (const record::MalformedJsonError& e) {
    common_logger_or_bare().error(fmt::runtime(kLogFormat), e.what(), file_path.string());
    throw;
  } catch (const record::ValidationError& e) {
    common_logger_or_bare().error(fmt::runtime(kLogFormat), e.what(), file_path.string());
    throw;
  }
}

std::optional<fs::path> FileUtils::set_aside_if_unloadable(const fs::path& file_path, std::string_view what,
                                                           const std::function<void()>& load) {
  // Only damaged content goes aside; anything else at the path is refused by the load.
  std::error_code ec;
  if (!fs::is_regular_file(fs::symlink_status(file_path, ec))) return std::nullopt;
  try {
    load();
    return std::nullopt;
  } catch (const std::exception& e) {
    fs::path aside = file_path;
    aside += ".bad";
    fs::rename(file_path, aside);
    common_logger_or_bare().error("Unreadable {} {} set aside as {}: {}", what, file_path.string(), aside.string(),
                                  e.what());
    return aside;
  }
}

record::Json FileUtils::load_json_file(const fs::path& file_path, bool strict) {
  require_existing(file_path);
  return parse_json_file(file_path, strict, /*follow_link=*/true, std::numeric_limits<std::size_t>::max());
}

record::Json FileUtils::load_provided_json_file(const fs::path& file_path, bool strict, std::size_t max_bytes) {
  // A link at the name is refused by the read, not reported as missing when it dangles.
  std::error_code ec;
  if (!fs::exists(fs::symlink_status(file_path, ec))) {
    throw FileNotFoundError("File " + file_path.string() + " does not exist.");
  }
  return parse_json_file(file_path, strict, /*follow_link=*/false, max_bytes);
}

record::Json FileUtils::parse_json_file(const fs::path& file_path, bool strict, bool follow_link,
                                        std::size_t max_bytes) {
  static constexpr const char* kLogFormat = "Error loading JSON file: {}, file path: {}";
  const std::string text =
      read_json_text(file_path, kLogFormat, follow_link ? LinkAtName::kFollow : LinkAtName::kRefuse, max_bytes);
  try {
    return record::parse_json(text, strict);
  } catch (const record::MalformedJsonError& e) {
    common_logger_or_bare().error(fmt::runtime(kLogFormat), e.what(), file_path.string());
    throw;
  }
}

bool FileUtils::is_path_allowed(const fs::path& path) {
  const fs::path system_root = get_service_system_root_dir();
  const fs::path root = get_service_root_dir();
  try {
    const fs::path resolved = resolve_path(path);
    return is_within(resolved, system_root) || is_within(resolved, root);
  } catch (const std::exception& e) {
    common_logger_or_bare().error("Error checking path: {}, path: {}", e.what(), path.string());
    return false;
  }
}

void FileUtils::delete_file(const fs::path& file_path, bool missing_ok, bool ignore_path_check) {
  if (!exists_following_links(file_path)) return;
  if (ignore_path_check) {
    common_logger_or_bare().info("delete file: {}", file_path.string());
  } else if (!is_path_allowed(file_path)) {
    throw UnauthorizedFileWriteError("File " + file_path.string() + " is not within allowed service directories");
  }
  if (::unlink(file_path.c_str()) != 0) {
    if (errno == ENOENT && missing_ok) return;
    throw_errno("cannot delete", file_path);
  }
}

void FileUtils::delete_directory(const fs::path& directory_path) {
  if (!exists_following_links(directory_path)) return;
  std::error_code ec;
  if (fs::is_regular_file(directory_path, ec)) {
    throw std::invalid_argument("Path " + directory_path.string() + " is a file, not a directory.");
  }
  if (fs::is_symlink(directory_path, ec)) {
    throw std::invalid_argument("Path " + directory_path.string() + " is a symbolic link.");
  }
  if (!is_path_allowed(directory_path)) {
    throw UnauthorizedFileWriteError("Directory " + directory_path.string() +
                                     " is not within allowed service directories");
  }
  fs::remove_all(directory_path);
}

void FileUtils::move(const fs::path& src, const fs::path& dst, bool ignore_source_path_check) {
  if (!ignore_source_path_check && !is_path_allowed(src)) {
    throw UnauthorizedFileWriteError("Source path " + src.string() + " is not within allowed service directories");
  }
  if (!is_path_allowed(dst)) {
    throw UnauthorizedFileWriteError("Destination path " + dst.string() +
                                     " is not within allowed service directories");
  }
  ensure_file_directory_exists(dst, true);
  fs::path target = dst;
  std::error_code ec;
  if (fs::is_directory(dst, ec)) {
    fs::path name = src.filename();
    if (name.empty()) name = src.parent_path().filename();  // "folder/" moves "folder"
    target = dst / name;
    if (fs::exists(fs::symlink_status(target, ec))) {
      throw fs::filesystem_error("Destination path already exists", target,
                                 std::make_error_code(std::errc::file_exists));
    }
  }
  if (::rename(src.c_str(), target.c_str()) == 0) return;
  if (errno != EXDEV) throw fs::filesystem_error("cannot move", src, target, std::error_code(errno, std::generic_category()));
  // Another file system: copy, then remove the source.
  const auto status = fs::symlink_status(src);
  if (fs::is_symlink(status)) {
    fs::copy_symlink(src, target);
    fs::remove(src);
  } else if (fs::is_directory(status)) {
    fs::copy(src, target, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
    fs::remove_all(src);
  } else {
    fs::copy_file(src, target, fs::copy_options::overwrite_existing);
    fs::permissions(target, fs::status(src).permissions());
    fs::remove(src);
  }
}

std::vector<fs::path> FileUtils::list_files_in_directory(const fs::path& directory_path) {
  std::vector<fs::path> files;
  for (const auto& entry : fs::directory_iterator(directory_path)) {
    std::error_code ec;
    if (fs::is_regular_file(entry.path(), ec)) files.push_back(directory_path / entry.path().filename());
  }
  return files;
}

}  // namespace ai_service_common::utils
