/*
 * Checks the server configuration holders against real files in a sandbox: defaults, setters,
 * reloading, refused files and socket paths. Each test prepares files or environment, runs the
 * code in a child process that packs what it saw into one string, and compares that string in the
 * parent. Files the child wrote or logged are read back afterwards through the sandbox path.
 */
#include "ai_service_common/server_registry/server_config.h"
#include "ai_service_common/server_registry/socket_path.h"

#include "ai_service_common/utils/folders.h"
#include "tests/support/child_process.h"
#include "tests/support/file_text.h"
#include "tests/support/settings_sandbox.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

namespace ai_service_common::server_registry {
namespace {

namespace fs = std::filesystem;
using ai_service::testing::read_file;
using ai_service::testing::run_in_child;
using ai_service::testing::write_file;
using ai_service::testing::SettingsSandbox;
using ::testing::HasSubstr;


// The folders are computed once per process, so every test body runs in a child of its own.
class ServerConfigTest : public ::testing::Test {
 protected:
  // Spelled out by hand rather than taken from the folder helpers, which would compute and
  // remember the folders in the parent process.
  fs::path runtime_dir() const { return sandbox_.path() / ".aiservice" / "runtime"; }
  fs::path config_dir() const { return sandbox_.path() / ".aiservice" / "config"; }
  SettingsSandbox sandbox_;
};

TEST_F(ServerConfigTest, MissingFilesHoldTheDefaultsAndWriteNothing) {
  const std::string report = run_in_child([] {
    const auto runtime = get_server_runtime_config("ocr-server");
    const auto listen = get_server_config("ai-server");
    // Booleans are reported as 0 or 1. The "01" in the expected text means not an IP socket but a
    // domain socket, and the 0 after it says that no address, pid or version is set.
    return runtime.config_path().filename().string() + "|" + std::to_string(runtime.is_existed()) + "|" +
           runtime.socket_type() + "|" + std::to_string(runtime.is_ip_socket()) +
           std::to_string(runtime.is_domain_socket()) + "|" +
           std::to_string(runtime.ip_config().has_value() || runtime.domain_config().has_value() ||
                          runtime.pid().has_value() || runtime.version().has_value()) +
           "|" + listen.config_path().filename().string() + "|" + listen.socket_type() + "|" +
           record::dump_compact(record::to_json(listen.config().value()));
  });
  EXPECT_EQ(report,
            "ocr-server-runtime.json|0|domain|01|0|ai-server-config.json|domain|"
            R"({"socket_type":"domain","host":"127.0.0.1","port":7200,"port_max":7300,"log_name":null})");
  // Reading a missing file must not create even its folder.
  EXPECT_FALSE(fs::exists(sandbox_.path() / ".aiservice"));
}

TEST_F(ServerConfigTest, SettersChangeOnlyTheHeldRecordUntilSave) {
  write_file(runtime_dir() / "embedding-server-runtime.json",
        R"({"socket_type": "ip", "ip_config": {"host": "127.0.0.1", "port": 7300}, "pid": 11, "version": "1.0"})");
  const std::string report = run_in_child([] {
    auto first = get_server_runtime_config("embedding-server");
    first.set_pid(22);
    first.set_socket_type("domain");
    first.set_domain_config(DomainSocketData{"/run/emb"});
    // A new holder reads the file, so it still sees pid 11 while the first one already holds 22.
    std::string seen = std::to_string(get_server_runtime_config("embedding-server").pid().value());
    first.save();
    const auto second = get_server_runtime_config("embedding-server");
    return seen + "|" + std::to_string(second.pid().value()) + "|" + second.socket_type() + "|" +
           second.ip_config().value().host + "|" + second.domain_config().value().socket_path;
  });
  EXPECT_EQ(report, "11|22|domain|127.0.0.1|/run/emb");
  // The saved file keeps ip_config although the socket type is now domain, since the setters do
  // not touch each other's members.
  EXPECT_EQ(read_file(runtime_dir() / "embedding-server-runtime.json"),
            "{\n    \"socket_type\": \"domain\",\n    \"ip_config\": {\n        \"host\": \"127.0.0.1\",\n"
            "        \"port\": 7300\n    },\n    \"domain_config\": {\n        \"socket_path\": \"/run/emb\"\n    },\n"
            "    \"pid\": 22,\n    \"version\": \"1.0\"\n}");
}

TEST_F(ServerConfigTest, AFileThatAppearsLaterIsReadOnlyAtLoad) {
  const fs::path file = runtime_dir() / "ocr-server-runtime.json";
  const std::string report = run_in_child([&] {
    auto early = get_server_runtime_config("ocr-server");
    write_file(file, R"({"socket_type": "ip", "ip_config": {"host": "h", "port": 1}, "pid": 5})");
    // is_existed() already gives 1 for the file that has just appeared, while the record still
    // holds the default "domain".
    std::string before = std::to_string(early.is_existed()) + early.socket_type();
    early.load();
    return before + "|" + early.socket_type() + std::to_string(early.pid().value());
  });
  EXPECT_EQ(report, "1domain|ip5");
}

TEST_F(ServerConfigTest, UnreadableFileFailsTheHolderAndIsLogged) {
  // The two files fail for different reasons: the first is not JSON at all, the second is valid
  // JSON with a socket type that the record refuses. Both must make the construction throw.
  write_file(runtime_dir() / "ocr-server-runtime.json", "{not json");
  write_file(config_dir() / "ai-server-config.json", R"({"socket_type": "tcp"})");
  const std::string report = run_in_child([] {
    std::string out;
    for (const char* kind : {"runtime", "config"}) {
      try {
        if (std::string(kind) == "runtime") {
          get_server_runtime_config("ocr-server");
        } else {
          get_server_config("ai-server");
        }
        // Reached only if the holder was constructed, so a wrongly accepted file shows up as
        // "made|" in the report.
        out += "made|";
      } catch (const std::exception& e) {
        out += std::string("failed|");
      }
    }
    return out;
  });
  EXPECT_EQ(report, "failed|failed|");
  // The error must also reach the log, with the name of the file at fault.
  const std::string log = read_file(sandbox_.path() / ".aiservice_system" / "logs" / "ai_service_common.log");
  EXPECT_THAT(log, HasSubstr("ocr-server-runtime.json"));
  EXPECT_THAT(log, HasSubstr("ai-server-config.json"));
}

TEST_F(ServerConfigTest, SocketPathsByShortNameRememberedPerProcess) {
  // Set before the child starts, because the folders are computed once and would not follow a
  // later change.
  sandbox_.set_env("XDG_RUNTIME_DIR", (sandbox_.path() / "xdg").string());
  const std::string report = run_in_child([&] {
    const fs::path base = utils::get_system_runtime_dir();
    std::string out;
    // The first four have a short name, such as trs for translation-server; other-server has none
    // and keeps its full name.
    for (const char* name : {"ai-server", "translation-server", "document-server", "face-recognition-server",
                             "other-server"}) {
      const fs::path path = get_server_socket_path(name);
      // A path outside the runtime folder is marked in the report, so one string checks both
      // folder and file name.
      out += (path.parent_path() == base ? "" : "elsewhere:") + path.filename().string() + ",";
    }
    // Remembers the path before the group changes. After the new GROUP_ID and the reread settings
    // the same path must come back, as a server and its callers within one process would otherwise
    // lose each other.
    const fs::path first = get_server_socket_path("ocr-server");
    ::setenv("GROUP_ID", "another-group", 1);
    SettingsSandbox::reread_service_settings();
    out += get_server_socket_path("ocr-server") == first ? "same" : "changed";
    return out;
  });
  EXPECT_EQ(report, "ai,trs,doc,face,other-server,same");
}

}  // namespace
}  // namespace ai_service_common::server_registry
