#include "ai_service_common/utils/sqlite_connection.h"

#include "ai_service_common/utils/file_utils.h"
#include "ai_service_common/utils/sqlite_error.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <limits>

namespace ai_service_common::utils {
namespace {

// SQLite reads a name that begins with "file:" as a URI when URI names are switched on (by
// a flag, a start-up option or the library's build), and ":memory:" as a private in-memory
// database. Written as a relative path they name the file itself.
std::string file_name_for(const std::string& path) {
  if (path.rfind("file:", 0) == 0 || path == ":memory:") return "./" + path;
  return path;
}

// Creates the database file owner-only (0600, whatever the umask) when nothing is at `name`.
// SQLite would create it 0644, and gives its -wal, -shm and journal files the database
// file's own mode, so this one file decides them all. A link at `name` (a database kept
// elsewhere) is followed as SQLite follows it: when it dangles, the file it leads to is the
// one made owner-only here, else SQLite would make it with the umask's mode. Something
// other than a regular file at the name or at the link's end (a folder, FIFO, socket or
// device) is refused before SQLite opens it and could wait on it. A file that is there
// already keeps its mode; any other failure here is left to SQLite's own open to report.
void create_private_database_file(const std::string& name) {
  std::filesystem::path end;
  try {
    end = FileUtils::link_destination(name);
  } catch (const std::filesystem::filesystem_error&) {
    return;  // a loop of links: SQLite's open fails on it
  }
  struct stat status {};
  if (::stat(end.c_str(), &status) == 0) {
    if (S_ISREG(status.st_mode)) return;
    throw OperationalError(SQLITE_CANTOPEN, "unable to open database file: " + name + " is not a regular file");
  }
  const int fd = ::open(end.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return;
  ::fchmod(fd, 0600);
  ::close(fd);
}

}  // namespace

SqliteConnection::SqliteConnection(const std::string& path, std::chrono::milliseconds busy_timeout) {
  // An empty name would open a temporary database that vanishes with the connection.
  if (path.empty()) throw OperationalError(SQLITE_CANTOPEN, "unable to open database file: the path is empty");
  const std::string name = file_name_for(path);
  create_private_database_file(name);
  const int rc = sqlite3_open_v2(name.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_EXRESCODE,
                                 nullptr);
  if (rc != SQLITE_OK) {
    try {
      throw_sqlite_error(db_, rc);
    } catch (...) {
      sqlite3_close_v2(db_);
      db_ = nullptr;
      throw;
    }
  }
  const auto ms = busy_timeout.count();
  sqlite3_busy_timeout(db_, ms > std::numeric_limits<int>::max() ? std::numeric_limits<int>::max()
                                                                 : static_cast<int>(ms < 0 ? 0 : ms));
}

SqliteConnection::~SqliteConnection() { sqlite3_close_v2(db_); }

SqliteConnection& SqliteConnection::operator=(SqliteConnection&& other) noexcept {
  if (this != &other) {
    sqlite3_close_v2(db_);
    db_ = std::exchange(other.db_, nullptr);
  }
  return *this;
}

void SqliteConnection::exec(std::string_view sql) {
  const std::string text(sql);
  const int rc = sqlite3_exec(db_, text.c_str(), nullptr, nullptr, nullptr);
  if (rc != SQLITE_OK) throw_sqlite_error(db_, rc);
}

PreparedStatement SqliteConnection::prepare(std::string_view sql) { return PreparedStatement(db_, sql); }

std::int64_t SqliteConnection::execute(const SqlCommand& command) {
  PreparedStatement statement = prepare(command.sql);
  statement.bind_all(command.parameters);
  while (statement.step()) {
  }
  return sqlite3_changes64(db_);
}

}  // namespace ai_service_common::utils
