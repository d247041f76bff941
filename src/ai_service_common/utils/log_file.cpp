/*
 * Appends lines to log files through one shared descriptor per resolved path, and moves full files
 * into numbered backups. LogFile::open finds or creates the shared object in a process-wide
 * registry; each write then reopens the file if needed, rotates it if the line would fill it, and
 * appends. The registry mutex is taken before a file's own mutex, and the methods ending in
 * _locked expect the file's mutex to be held. compress_log_file and add_gzip_extension have the
 * signatures of a rotation's rotator and namer.
 */
#include "ai_service_common/utils/log_file.h"

#include "ai_service_common/utils/file_errors.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <cerrno>
#include <fstream>
#include <map>
#include <stdexcept>
#include <system_error>
#include <vector>

namespace ai_service_common::utils {
namespace {

// Different spellings of a path, or a link and its target, give the same key. If resolving fails,
// the path is only normalized as text, without following links.
std::filesystem::path registry_key(const std::filesystem::path& path) {
  std::error_code ec;
  auto resolved = std::filesystem::weakly_canonical(std::filesystem::absolute(path), ec);
  return ec ? std::filesystem::absolute(path).lexically_normal() : resolved;
}

// Weak pointers let a file close with its last handler; the expired entry stays and is filled
// again at the next open.
struct Registry {
  std::mutex mutex;
  std::map<std::filesystem::path, std::weak_ptr<LogFile>> files;
};

Registry& registry() {
  // Never deleted, so the registry remains usable while other static objects are destroyed at
  // exit.
  static Registry& r = *new Registry();
  return r;
}

void write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      throw std::system_error(errno, std::generic_category(), "write to log file");
    }
    // write() may take only part of the data: if 60 of 100 bytes went out, the loop continues with
    // the other 40.
    data.remove_prefix(static_cast<std::size_t>(n));
  }
}

}  // namespace

std::shared_ptr<LogFile> LogFile::open(const std::filesystem::path& path) {
  auto& r = registry();
  const auto key = registry_key(path);
  std::lock_guard lock(r.mutex);
  // The registry stays locked from this lookup until the new file is stored, so two threads asking
  // for one path cannot create two objects. A missing key yields an empty pointer, which locks to
  // null.
  if (auto existing = r.files[key].lock()) return existing;
  std::shared_ptr<LogFile> file(new LogFile(path));
  {
    std::lock_guard file_lock(file->mutex_);
    file->open_locked();
  }
  r.files[key] = file;
  return file;
}

LogFile::LogFile(std::filesystem::path path) : path_(std::move(path)) {}

LogFile::~LogFile() {
  if (fd_ >= 0) ::close(fd_);
}

void LogFile::enable_rotation(Rotation rotation) {
  std::lock_guard lock(mutex_);
  if (!rotation_) rotation_ = std::move(rotation);
}

void LogFile::open_locked() {
  // Only a regular file is a log (a link to one included): a FIFO would hold the open until
  // someone reads it, and a device or socket is no file to append to or rotate. The kind is
  // checked before the open, so nothing else is opened, and again on the open file, which
  // does not block, should something have been swapped in meanwhile.
  const auto refuse = [this](mode_t mode) {
    return std::system_error(std::make_error_code(std::errc::invalid_argument),
                             "open log file " + path_.string() + ": it is " + file_kind_name(mode) +
                                 ", not a regular file");
  };
  struct stat info {};
  // A failing stat is let through, because a missing file is created by the open below.
  if (::stat(path_.c_str(), &info) == 0 && !S_ISREG(info.st_mode)) throw refuse(info.st_mode);
  const int fd = ::open(path_.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NONBLOCK, 0600);
  if (fd < 0) throw std::system_error(errno, std::generic_category(), "open log file " + path_.string());
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    const mode_t mode = info.st_mode;
    ::close(fd);
    throw refuse(mode);
  }
  // The flag served the open alone: writes to a regular file do not wait anyway.
  ::fcntl(fd, F_SETFL, O_APPEND);
  // Set only after the checks passed; a failed open leaves -1, and the next write tries again.
  fd_ = fd;
}

bool LogFile::should_rotate_locked(std::uintmax_t incoming) const {
  if (!rotation_ || rotation_->max_bytes == 0) return false;
  struct stat info {};
  if (::fstat(fd_, &info) != 0) throw std::system_error(errno, std::generic_category(), "stat log file");
  const auto size = static_cast<std::uintmax_t>(info.st_size);
  // A line longer than max_bytes goes into an empty file as it is, since rotating would only
  // produce an empty backup.
  if (size == 0) return false;
  // With max_bytes 100 and 90 bytes in the file, a line of 10 bytes including its break rotates
  // first, while one of 9 is still appended.
  return size + incoming >= rotation_->max_bytes;
}

void LogFile::rotate_locked() {
  ::close(fd_);
  // Cleared before files are moved, so that if a step throws, the next write sees no open file and
  // reopens the path.
  fd_ = -1;
  const auto& r = *rotation_;
  auto backup = [&](int i) {
    std::string name = path_.string() + "." + std::to_string(i);
    return r.namer ? r.namer(name) : name;
  };
  if (r.backup_count > 0) {
    // Runs from the oldest backup down so that no file is overwritten before it has moved: with a
    // count of 3, .2 becomes .3, then .1 becomes .2.
    for (int i = r.backup_count - 1; i >= 1; --i) {
      const std::string source = backup(i);
      const std::string destination = backup(i + 1);
      if (std::filesystem::exists(source)) {
        std::filesystem::remove(destination);
        std::filesystem::rename(source, destination);
      }
    }
    const std::string first = backup(1);
    // With a count of 1 the loop above does nothing, and the old backup is still here.
    std::filesystem::remove(first);
    if (r.rotator) {
      r.rotator(path_.string(), first);
    } else {
      std::filesystem::rename(path_, first);
    }
  }
  open_locked();
}

void LogFile::write(std::string_view text) {
  std::string line;
  line.reserve(text.size() + 1);
  // The break joins the text in one buffer, so the size test counts it as well.
  line.append(text).push_back('\n');
  std::lock_guard lock(mutex_);
  if (fd_ < 0) open_locked();
  if (should_rotate_locked(line.size())) rotate_locked();
  write_all(fd_, line);
}

void compress_log_file(const std::string& source, const std::string& file_path) {
  errno = 0;
  std::ifstream in(source, std::ios::binary);
  if (!in) {
    const int error = errno != 0 ? errno : ENOENT;
    throw std::filesystem::filesystem_error("cannot open log file for compression", source,
                                            std::error_code(error, std::generic_category()));
  }
  gzFile out = gzopen(file_path.c_str(), "wb");
  if (out == nullptr) throw std::runtime_error("cannot create compressed log backup " + file_path);
  std::vector<char> buffer(1 << 16);
  while (in) {
    in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
    const auto n = static_cast<unsigned>(in.gcount());
    if (n > 0 && gzwrite(out, buffer.data(), n) != static_cast<int>(n)) {
      gzclose(out);
      throw std::runtime_error("cannot write compressed log backup " + file_path);
    }
  }
  // Reaching the end sets the eof and fail bits but not bad, which marks a real read error.
  if (in.bad()) {
    gzclose(out);
    throw std::runtime_error("cannot read log file " + source);
  }
  in.close();
  // gzclose writes out what is still buffered, so its result must be checked before the source is
  // deleted.
  if (gzclose(out) != Z_OK) throw std::runtime_error("cannot close compressed log backup " + file_path);
  std::filesystem::remove(source);
}

std::string add_gzip_extension(const std::string& default_name) { return default_name + ".gz"; }

}  // namespace ai_service_common::utils
