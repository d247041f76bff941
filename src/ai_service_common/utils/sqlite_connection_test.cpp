/*
 * Runs SQLite connections against real files in a temporary working folder and checks what ends up
 * on disk, which error type and message a failure gives, and how values travel in and out.
 * Relative names in the tests resolve inside that folder because the fixture changes the process's
 * working folder, which, like the umask that some tests change, is shared by the whole process.
 * The last tests cover the engine's connect hooks and the bounded random draw.
 */
#include "ai_service_common/utils/sqlite_connection.h"

#include "ai_service_common/utils/secure_random.h"
#include "ai_service_common/utils/sqlite_engine.h"
#include "ai_service_common/utils/sqlite_error.h"
#include "tests/support/temp_dir.h"

#include <sqlite3.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sys/stat.h>
#include <set>

namespace ai_service_common::utils {
namespace {

using namespace std::chrono_literals;
using ai_service::testing::TempDir;

// Runs the test inside a temporary working folder.
class SqliteConnectionTest : public ::testing::Test {
 protected:
  // dir_ is declared before previous_, so the folder exists and the old working folder is saved
  // before the switch.
  SqliteConnectionTest() : previous_(std::filesystem::current_path()) { std::filesystem::current_path(dir_.path()); }
  // The destructor body runs before the members are destroyed, so the process has left the folder
  // by the time dir_ goes away.
  ~SqliteConnectionTest() override { std::filesystem::current_path(previous_); }

  // Starts from -1 so that a query giving no row can't pass for an empty table. The table name is
  // joined into the text because SQL can't bind an identifier as a parameter.
  static std::int64_t count(SqliteConnection& db, const std::string& table) {
    std::int64_t n = -1;
    db.for_each_row({"SELECT count(*) FROM " + table, {}}, [&](PreparedStatement& row) { n = row.column_int64(0); });
    return n;
  }

  TempDir dir_;
  std::filesystem::path previous_;
};

TEST_F(SqliteConnectionTest, NamesThatSqliteWouldReadSpeciallyAreFilesInTheWorkingFolder) {
  // Read as a URI, the first name would mean pipeline.db opened read-only, and CREATE TABLE would
  // fail; the second would leave no file behind.
  for (const std::string name : {"file:pipeline.db?mode=ro", ":memory:"}) {
    {
      SqliteConnection db(name, 1s);
      db.exec("CREATE TABLE t (a INTEGER)");
      db.execute({"INSERT INTO t (a) VALUES (?1)", {std::int64_t{7}}});
    }
    EXPECT_TRUE(std::filesystem::is_regular_file(dir_ / name)) << name;
    // The first connection was closed at the end of its block, so the row found now must have come
    // from disk.
    SqliteConnection again(name, 1s);
    EXPECT_EQ(count(again, "t"), 1) << name;  // the same file, not a fresh database
  }
}

TEST_F(SqliteConnectionTest, ANewDatabaseAndItsWalAndShmFilesAreOwnerOnlyWhateverTheUmask) {
  namespace fs = std::filesystem;
  // 0277 also strips the owner's write bit: creating with 0600 alone would give 0400, so this case
  // needs the mode set again after creation.
  for (const mode_t mask : {mode_t{0}, mode_t{022}, mode_t{0277}}) {
    SCOPED_TRACE(mask);
    // to_string prints the mask in decimal, so 022 gives pipeline-18.db and 0277 gives
    // pipeline-191.db, one new file for each mask.
    const std::string name = "pipeline-" + std::to_string(mask) + ".db";
    const mode_t previous = ::umask(mask);
    {
      SqliteConnection db(name, 1s);
      db.exec("PRAGMA journal_mode=WAL; CREATE TABLE t (a TEXT); INSERT INTO t VALUES ('scheduled id');");
      // Checked while the connection is open, since SQLite normally removes the -wal and -shm
      // files when the last connection closes.
      for (const std::string suffix : {"", "-wal", "-shm"}) {
        SCOPED_TRACE(name + suffix);
        ASSERT_TRUE(fs::exists(name + suffix));
        EXPECT_EQ(fs::status(name + suffix).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
      }
    }
    ::umask(previous);
  }
  // A file that is there already keeps its mode.
  {
    // An empty file is a valid empty SQLite database, so this one can be opened and filled, and
    // its mode, 0640, must survive.
    std::ofstream("shared.db").flush();
    fs::permissions("shared.db", fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    SqliteConnection db("shared.db", 1s);
    db.exec("CREATE TABLE t (a TEXT)");
  }
  EXPECT_EQ(fs::status("shared.db").permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
}

// A database kept as a link: when the link dangles the file it leads to is made, owner-only
// as at its own name; a link to anything but a regular file, or such a thing at the name,
// is refused before SQLite could open it.
TEST_F(SqliteConnectionTest, ADanglingLinkGetsItsFileOwnerOnlyAndNoRegularFileIsRefused) {
  namespace fs = std::filesystem;
  fs::create_directories("elsewhere");
  // The folder exists but the file does not, so the link dangles until the connection creates its
  // target.
  fs::create_symlink(dir_.path() / "elsewhere" / "pipeline.db", "pipeline.db");
  const mode_t previous = ::umask(022);
  {
    SqliteConnection db("pipeline.db", 1s);
    db.exec("PRAGMA journal_mode=WAL; CREATE TABLE t (a TEXT); INSERT INTO t VALUES ('x');");
    // SQLite resolves the link first, so the side files appear beside the real file, not beside
    // the link.
    for (const std::string name : {"elsewhere/pipeline.db", "elsewhere/pipeline.db-wal", "elsewhere/pipeline.db-shm"}) {
      ASSERT_TRUE(fs::exists(name)) << name;
      EXPECT_EQ(fs::status(name).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write)
          << name;
    }
  }
  ::umask(previous);
  // The link must still be a link, not have been replaced by a database file.
  EXPECT_TRUE(fs::is_symlink("pipeline.db"));

  ASSERT_EQ(::mkfifo("fifo.db", 0600), 0);
  fs::create_symlink(dir_.path() / "fifo.db", "link-to-fifo.db");
  fs::create_directories("folder.db");
  for (const std::string name : {"fifo.db", "link-to-fifo.db", "folder.db"}) {
    try {
      SqliteConnection db(name, 1s);
      ADD_FAILURE() << name << " was opened";
    } catch (const OperationalError& error) {
      EXPECT_EQ(error.primary_code(), SQLITE_CANTOPEN) << name;
      // The message carries the name the caller gave, even when the FIFO was reached through a
      // link.
      EXPECT_EQ(std::string(error.what()), "unable to open database file: " + name + " is not a regular file");
    }
  }
  EXPECT_TRUE(fs::is_fifo("fifo.db"));
}

TEST_F(SqliteConnectionTest, EmptyPathIsRefused) {
  try {
    SqliteConnection db("", 1s);
    FAIL() << "an empty path opened a database";
  } catch (const OperationalError& error) {
    EXPECT_EQ(error.primary_code(), SQLITE_CANTOPEN);
  }
}

TEST_F(SqliteConnectionTest, FailuresKeepSqliteMessageAndKind) {
  // The short time-out keeps the lock conflict below to a wait of about 50 ms.
  SqliteConnection db("kinds.db", 50ms);
  db.exec("CREATE TABLE t (a TEXT NOT NULL UNIQUE)");
  db.execute({"INSERT INTO t (a) VALUES (?1)", {std::string("x")}});

  // The inner catch checks the message and code, then rethrows so that EXPECT_THROW still sees the
  // exception type.
  EXPECT_THROW(
      {
        try {
          db.execute({"INSERT INTO t (a) VALUES (?1)", {std::string("x")}});
        } catch (const IntegrityError& error) {
          EXPECT_STREQ(error.what(), "UNIQUE constraint failed: t.a");
          EXPECT_EQ(error.code(), SQLITE_CONSTRAINT_UNIQUE);
          throw;
        }
      },
      IntegrityError);
  EXPECT_THROW(db.execute({"INSERT INTO t (a) VALUES (?1)", {nullptr}}), IntegrityError);
  EXPECT_THROW(db.exec("SELECT * FROM missing"), OperationalError);
  EXPECT_THROW(db.prepare("SELEC 1"), OperationalError);

  // Another connection holds the write lock: this one waits its busy time-out, then fails.
  SqliteConnection holder("kinds.db", 50ms);
  // IMMEDIATE takes the write lock at once, where a plain BEGIN would wait for the first write and
  // cause no conflict here.
  holder.exec("BEGIN IMMEDIATE");
  try {
    db.exec("BEGIN IMMEDIATE");
    FAIL() << "took a write lock that another connection holds";
  } catch (const OperationalError& error) {
    EXPECT_STREQ(error.what(), "database is locked");
    EXPECT_EQ(error.primary_code(), SQLITE_BUSY);
  }
  holder.rollback();
}

TEST_F(SqliteConnectionTest, ValuesAreBoundNeverSpliced) {
  SqliteConnection db("bound.db", 1s);
  db.exec("CREATE TABLE t (a TEXT, b INTEGER, c REAL)");
  // Spliced into the statement, the quote would end the literal and the rest would run as SQL;
  // bound, it is stored as plain text.
  const std::string hostile = "x'); DROP TABLE t; --";
  // 1 << 40 does not fit in 32 bits, so a narrowing anywhere on the way in or out would show.
  db.execute({"INSERT INTO t (a, b, c) VALUES (?1, ?2, ?3)", {hostile, std::int64_t{1} << 40, 0.5}});
  db.execute({"INSERT INTO t (a, b, c) VALUES (?1, ?2, ?3)", {sql_text_or_null(std::nullopt), nullptr, nullptr}});
  std::vector<std::optional<std::string>> texts;
  db.for_each_row({"SELECT a, b FROM t ORDER BY rowid", {}}, [&](PreparedStatement& row) {
    texts.push_back(row.column_text(0));
    // Rows come in insertion order, so a size of 1 just after the push marks the first row, the
    // one holding the large integer.
    if (texts.size() == 1) {
      EXPECT_EQ(row.column_int64(1), std::int64_t{1} << 40);
    }
  });
  EXPECT_EQ(texts, (std::vector<std::optional<std::string>>{hostile, std::nullopt}));
  // Without a WHERE clause both rows change, hence 2; it also shows that the table is still there.
  EXPECT_EQ(db.execute({"UPDATE t SET b = ?1", {std::int64_t{2}}}), 2);
}

TEST_F(SqliteConnectionTest, EngineRunsItsHooksOnEveryNewConnection) {
  SqliteEngine engine("hooks.db", 1s);
  int opened = 0;
  engine.add_connect_hook([&](SqliteConnection& c) {
    ++opened;
    c.exec("PRAGMA user_version=5;");
  });
  engine.connect();
  engine.connect();
  EXPECT_EQ(opened, 2);

  // Hooks add up, so the counting hook runs again before this one throws; opened was therefore
  // checked earlier.
  engine.add_connect_hook([](SqliteConnection&) { throw std::runtime_error("hook failed"); });
  EXPECT_THROW(engine.connect(), std::runtime_error);
}

TEST(SecureRandomTest, DrawsBelowTheBound) {
  EXPECT_THROW(secure_random_below(0), std::invalid_argument);
  EXPECT_EQ(secure_random_below(1), 0u);
  std::set<std::uint32_t> seen;
  for (int i = 0; i < 200; ++i) {
    const auto r = secure_random_below(4);
    ASSERT_LT(r, 4u);
    seen.insert(r);
  }
  // With uniform draws, the chance that 200 of them miss one of the four values is about 4 ×
  // 0.75^200, roughly 4e-25.
  EXPECT_EQ(seen.size(), 4u);
}

}  // namespace
}  // namespace ai_service_common::utils
