// The connection factory of one SQLite database file: every connect() opens a new
// connection with the engine's lock wait and then runs the engine's connect hooks on it, in
// the order they were added, before anyone else uses it (per-connection settings such as
// pragmas).
//
// Thread safety: add hooks before the first connect(); connect() may then be called from
// any thread at once. Ownership: the caller owns each connection it gets.
#pragma once

#include "ai_service_common/utils/sqlite_connection.h"

#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace ai_service_common::utils {

class SqliteEngine {
 public:
  using ConnectHook = std::function<void(SqliteConnection&)>;

  // `path` is opened as SqliteConnection opens it, relative to the working folder of each
  // connect() unless absolute; nothing is opened here.
  SqliteEngine(std::string path, std::chrono::milliseconds busy_timeout)
      : path_(std::move(path)), busy_timeout_(busy_timeout) {}

  void add_connect_hook(ConnectHook hook) { hooks_.push_back(std::move(hook)); }

  // A new connection with every hook run on it. Throws the SqliteError family when the file
  // cannot be opened, and passes on a hook's error (the connection is then closed).
  SqliteConnection connect() const {
    SqliteConnection connection(path_, busy_timeout_);
    for (const auto& hook : hooks_) hook(connection);
    return connection;
  }

  const std::string& path() const noexcept { return path_; }
  std::chrono::milliseconds busy_timeout() const noexcept { return busy_timeout_; }

 private:
  std::string path_;
  std::chrono::milliseconds busy_timeout_;
  std::vector<ConnectHook> hooks_;
};

}  // namespace ai_service_common::utils
