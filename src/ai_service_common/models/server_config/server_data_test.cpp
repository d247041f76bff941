/*
 * Reads records from JSON text and compares what comes out: the rewritten compact JSON, the
 * failure's location and message, or the resolved socket path. The address cases go through
 * failure(), which turns a thrown ValidationError into a pair that can be compared. The path test
 * changes the working folder of the whole process, so WorkingFolder puts the old one back when the
 * test body ends.
 */
#include "ai_service_common/models/server_config/server_data.h"

#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace ai_service_common::models::server_config {
namespace {

namespace fs = std::filesystem;
using record::dump_compact;
using record::from_json_text;
using record::ValidationError;

// The single failure of reading `text` as T: its location and message.
template <class T>
std::pair<std::string, std::string> failure(const std::string& text) {
  try {
    from_json_text<T>(text);
  } catch (const ValidationError& e) {
    // Two or more failures give "several", which equals no expected location, so an unexpected
    // extra failure breaks the case and e.what() shows it.
    if (e.errors().size() != 1) return {"several", e.what()};
    return {e.errors()[0].loc.dump(), e.errors()[0].msg};
  }
  // Cannot be confused with a location, since those are JSON text such as ["ip_config"].
  return {"accepted", ""};
}

// Runs the test body in a given working folder and restores the previous one.
class WorkingFolder {
 public:
  // The old folder is saved in the initialiser, before the body changes it.
  explicit WorkingFolder(const fs::path& folder) : previous_(fs::current_path()) { fs::current_path(folder); }
  ~WorkingFolder() { fs::current_path(previous_); }

 private:
  fs::path previous_;
};

TEST(ServerDataTest, DefaultsAndJsonForm) {
  // Comparing the exact text also fixes the member order of fields() and shows that unset
  // optionals are written as null.
  EXPECT_EQ(dump_compact(record::to_json(from_json_text<ServerData>("{}"))),
            R"({"socket_type":"domain","host":"127.0.0.1","port":7200,"port_max":7300,"log_name":null})");
  EXPECT_EQ(dump_compact(record::to_json(from_json_text<ServerRuntimeData>("{}"))),
            R"({"socket_type":"domain","ip_config":null,"domain_config":null,"pid":null,"version":null})");
  // No range checks; undeclared members are dropped.
  const auto odd = from_json_text<ServerData>(R"({"socket_type":"ip","port":-1,"port_max":0,"extra":1})");
  EXPECT_EQ(dump_compact(record::to_json(odd)),
            R"({"socket_type":"ip","host":"127.0.0.1","port":-1,"port_max":0,"log_name":null})");
}

TEST(ServerDataTest, SocketTypeAndAddressChecks) {
  struct Case {
    const char* text;
    const char* loc;  // "accepted" when the record reads
    const char* msg;
  };
  // Without socket_type the kind is domain, so a null domain_config fails while a null ip_config
  // passes. Leaving out the address of the record's own kind is accepted; just an explicit null is
  // refused.
  const Case cases[] = {
      {R"({"socket_type":"ip"})", "accepted", ""},
      {R"({"socket_type":"ip","ip_config":null})", R"(["ip_config"])", "IP socket requires ip_config to be set."},
      {R"({"socket_type":"domain","domain_config":null})", R"(["domain_config"])",
       "Domain socket requires domain_config to be set."},
      {R"({"domain_config":null})", R"(["domain_config"])", "Domain socket requires domain_config to be set."},
      {R"({"socket_type":"ip","ip_config":{"host":"h","port":1},"domain_config":null})", "accepted", ""},
      {R"({"ip_config":null})", "accepted", ""},
      {R"({"socket_type":"ip","ip_config":{"host":"h","port":1},"domain_config":{"socket_path":"/s"}})", "accepted",
       ""},
      {R"({"socket_type":"IP"})", R"(["socket_type"])", "Input should be 'ip' or 'domain'"},
      {R"({"socket_type":"tcp"})", R"(["socket_type"])", "Input should be 'ip' or 'domain'"},
      {R"({"socket_type":"ip","ip_config":{"host":"h"}})", R"(["ip_config","port"])", "Field required"},
      {R"({"domain_config":{"socket_path":5}})", R"(["domain_config","socket_path"])",
       "Input should be a valid string"},
  };
  for (const auto& c : cases) {
    const auto [loc, msg] = failure<ServerRuntimeData>(c.text);
    EXPECT_EQ(loc, c.loc) << c.text;
    EXPECT_EQ(msg, c.msg) << c.text;
  }
  EXPECT_EQ(failure<ServerData>(R"({"socket_type":"tcp"})").second, "Input should be 'ip' or 'domain'");
}

TEST(ServerDataTest, SocketPathIsStoredResolved) {
  ai_service::testing::TempDir dir;
  // Stored paths have symbolic links followed, so the expected root must be canonical too, in case
  // the temporary folder lies behind a link.
  const fs::path root = fs::canonical(dir.path());
  fs::create_directories(root / "real" / "sub");
  fs::create_directory_symlink(root / "real", root / "link");
  // Declared after dir, so it is destroyed first and the process leaves the folder before dir
  // goes.
  WorkingFolder cwd(root / "real");

  auto stored = [](const std::string& path) {
    return from_json_text<DomainSocketData>(dump_compact(record::Json{{"socket_path", path}})).socket_path;
  };
  EXPECT_EQ(stored("sub/../ai"), (root / "real" / "ai").string());
  // An absolute path replaces the working folder when joined to it; link then resolves to real.
  EXPECT_EQ(stored((root / "link" / "sub" / "ai").string()), (root / "real" / "sub" / "ai").string());
  // The missing folders are kept, and the trailing separator is cut off.
  EXPECT_EQ(stored("not/yet/there/"), (root / "real" / "not" / "yet" / "there").string());
  EXPECT_EQ(stored(""), (root / "real").string());
}

}  // namespace
}  // namespace ai_service_common::models::server_config
