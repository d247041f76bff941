// The built service as a client meets it: started on temporary folders, reached over loopback
// TCP and over the Unix-domain socket that its runtime record names.

#include "tests/support/service_process.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <httplib.h>
#include <nlohmann/json.hpp>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace ai_service::testing::e2e {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

// Runs the built binary as its own process and judges it from outside, by its HTTP replies, exit
// status, printed text and the files in its temporary folders. Tests that talk over TCP call
// start_tcp, which picks a port, keeps it in port_ and waits for an answer; send then opens a
// client on that port, so it works only after start_tcp. Tests of the Unix socket, or of a start
// that must fail, use start or ServiceProcess directly and do their own waiting. Whatever a test
// plants in the folders, such as a .env, a link or a FIFO, is put there before the start.
constexpr const char* kVersionReply = R"({"status":"success","message":"","error_code":0,"version":"ai-service-1.2.4"})";

// Running services are locals of the test bodies, not members, so they are destroyed before the
// fixture's folder is.
class ServiceE2eTest : public ::testing::Test {
 protected:
  fs::path root() const { return dir_ / "root"; }
  fs::path database() const { return dir_ / "ai_service.db"; }

  // The folders and frontend every start uses; the Rovozo frontend needs no inference server.
  std::vector<std::string> base_args() const { return service_folder_args(dir_.path(), "Rovozo"); }

  // Returns without waiting for the service to answer. Every start of one test shares the same
  // service folders; `name` only gives the process a folder of its own, which lets a second
  // service run against the first's state.
  std::unique_ptr<ServiceProcess> start(std::vector<std::string> extra, const std::string& name = "service") {
    auto args = base_args();
    args.insert(args.end(), extra.begin(), extra.end());
    return std::make_unique<ServiceProcess>(AI_SERVICE_BINARY, args, dir_ / name);
  }

  // Starts on a free loopback port and waits until it answers.
  std::unique_ptr<ServiceProcess> start_tcp(std::vector<std::string> extra = {}) {
    // Kept in the fixture because tcp_client and send read it; a second call in one test would
    // point them at the newer service.
    port_ = free_loopback_port();
    std::vector<std::string> args{"--socket_type", "ip", "--host", "127.0.0.1", "--port", std::to_string(port_)};
    args.insert(args.end(), extra.begin(), extra.end());
    auto service = start(args);
    auto client = tcp_client();
    service->wait_until_answering(client);
    return service;
  }

  httplib::Client tcp_client() const { return loopback_client(port_); }

  // The raw text is kept beside the parser so that a test can compare a reply byte for byte, key
  // order included. Status 0 means that no reply came.
  struct Reply {
    int status = 0;
    std::string text;
    Json json() const { return Json::parse(text); }
  };

  // Opens a new client for each request. A method other than GET, DELETE or PUT is sent as a POST,
  // and the body is dropped for GET and DELETE.
  Reply send(const std::string& method, const std::string& path, const std::string& body = "") {
    auto client = tcp_client();
    httplib::Result res = method == "GET"      ? client.Get(path)
                          : method == "DELETE" ? client.Delete(path)
                          : method == "PUT"    ? client.Put(path, body, "application/json")
                                               : client.Post(path, body, "application/json");
    // EXPECT rather than ASSERT, since a fatal assertion cannot be used in a function that returns
    // a value. The empty Reply returned then has status 0, which matches no status that the tests
    // expect.
    EXPECT_TRUE(res) << method << " " << path;
    return res ? Reply{res->status, res->body} : Reply{};
  }
  Reply post_files(const Json& files) { return send("POST", "/file-indexing", Json{{"files", files}}.dump()); }

  // The default uuid_type and null orla_id are what the tests vary to provoke a clash with a file
  // already queued.
  static Json file(const std::string& uuid, std::vector<std::string> tasks, const std::string& uuid_type = "path",
                   const Json& orla_id = nullptr) {
    return Json{{"uuid", uuid}, {"uuid_type", uuid_type}, {"orla_id", orla_id}, {"tasks", tasks}};
  }

  // What the sqlite3 command-line tool prints for `sql` on the service's database.
  std::string sqlite3(const std::string& sql) const {
    // The statement stands between double quotes in a shell command, so it must hold no double
    // quotes, dollar signs or backticks. Error output is merged in, so a failed query or an absent
    // tool shows up in the text that the test compares.
    const std::string command = "sqlite3 '" + database().string() + "' \"" + sql + "\" 2>&1";
    std::string out;
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
      char buffer[4096];
      while (const size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) out.append(buffer, n);
      ::pclose(pipe);
    }
    return out;
  }

  TempDir dir_;
  // Stays 0 until start_tcp picks a port.
  int port_ = 0;
};

TEST_F(ServiceE2eTest, AnswersItsVersionOverTcp) {
  auto service = start_tcp();
  const auto reply = send("GET", "/version");
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(reply.text, kVersionReply);

  const auto record = Json::parse(read_file(root() / "runtime" / "ai-server-runtime.json"));
  EXPECT_EQ(record["socket_type"], "ip");
  // ordered_json keeps its keys in order and compares them in order, so host has to come before
  // port in the record.
  EXPECT_EQ(record["ip_config"], (Json{{"host", "127.0.0.1"}, {"port", port_}}));
  // Ties the record to this very process.
  EXPECT_EQ(record["pid"], service->pid());
  EXPECT_EQ(record["version"], "ai-service-1.2.4");
}

TEST_F(ServiceE2eTest, NamesItsLogsAfterTheServerTheMainLogAndTheCommonLogFromDotenvKeysInAnyCase) {
  // The service's own folder has to exist before the start so that the .env can be written into
  // it.
  fs::create_directories(dir_ / "service");
  // One key is all lower case and the other mixed. The temporary stream is closed at the end of
  // this statement, so the text is on disk before the service starts.
  std::ofstream(dir_ / "service" / ".env") << "server_name=from-env\nScheduler_Log_File=indexer\n";
  auto service = start_tcp();
  EXPECT_EQ(send("GET", "/version").json()["version"], "from-env-1.2.4");

  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir_ / "system" / "logs")) names.insert(entry.path().filename());
  // A set, because a directory is listed in no fixed order. The comparison is exact: one more log
  // file, or one under its default name, fails it.
  EXPECT_EQ(names, (std::set<std::string>{"ai_service_common.log", "from-env.log", "indexer.log"}));

  // The main log's own line format, and the web server's root handler in the same folder.
  const std::string main_log = read_file(dir_ / "system" / "logs" / "indexer.log");
  const std::regex main_line(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d \[INFO\] \[PID:)" + std::to_string(service->pid()) +
                             R"(\] [a-z_]+\.cpp:\d+ - .+)");
  // Only the first line is tested, but the whole of it must match, with this process's id and a
  // lower-case .cpp file name in it.
  EXPECT_TRUE(std::regex_match(main_log.substr(0, main_log.find('\n')), main_line)) << main_log;
  const std::string server_log = read_file(dir_ / "system" / "logs" / "from-env.log");
  // One matching line anywhere is enough. The group at the front holds the match to the start of a
  // line, and the milliseconds are optional.
  EXPECT_TRUE(std::regex_search(server_log, std::regex(R"((^|\n)\d{4}-\d\d-\d\d \d\d:\d\d:\d\d(,\d{3})? - \S+ - INFO - )")))
      << server_log;
}

TEST_F(ServiceE2eTest, AnswersItsVersionOverTheUnixSocketOfItsRuntimeRecord) {
  auto service = start({"--socket_type", "domain"});
  const fs::path record_path = root() / "runtime" / "ai-server-runtime.json";
  // The record is written once the socket is bound; wait for it to name this process.
  std::optional<httplib::Client> client;
  // Up to 1000 turns with 20 ms between them, so about 20 s before the test gives up.
  for (int i = 0; i < 1000 && !client; ++i) {
    if (fs::exists(record_path)) {
      const auto record = Json::parse(read_file(record_path));
      // Both conditions are needed: the pid shows that the record is this process's, and the
      // socket check that its path can be connected to.
      if (record["pid"] == service->pid() && fs::is_socket(record["domain_config"]["socket_path"].get<std::string>())) {
        client.emplace(unix_socket_client(record["domain_config"]["socket_path"].get<std::string>()));
      }
    }
    // Ends the wait at once, with the output, when the service has exited.
    ASSERT_FALSE(service->wait_exit(0)) << service->output();
    if (!client) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_TRUE(client) << service->output();
  const auto record = Json::parse(read_file(record_path));
  EXPECT_EQ(record["socket_type"], "domain");
  // The socket lies in the per-user runtime folder.
  const fs::path socket_path = record["domain_config"]["socket_path"].get<std::string>();
  // A search with rfind from position 0 can match only at the very start, so a result of 0 means
  // that the path begins with the runtime folder.
  EXPECT_EQ(socket_path.string().rfind(service->runtime_dir().string(), 0), 0u) << socket_path;

  service->wait_until_answering(*client);
  const auto res = client->Get("/version");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
  EXPECT_EQ(res->body, kVersionReply);
}

TEST_F(ServiceE2eTest, ASecondServiceOnTheSameFoldersStopsBeforeTouchingTheFirstsState) {
  auto first = start_tcp();
  // Gives the queue file an entry, so that a second service that rewrote it would be noticed.
  ASSERT_EQ(post_files(Json::array({file("/data/kept.txt", {"plain_text"})})).status, 202);
  // The order matters: the contents saved in `before` are matched to these paths by index.
  const auto state_files = {root() / "runtime" / "ai-server-runtime.json", root() / "indexing_file_queue",
                            root() / "config" / "ai-server-config.json"};
  std::vector<std::string> before;
  for (const auto& path : state_files) before.push_back(read_file(path));

  // On the first's port and on another one: either way it must not reach the first's files.
  for (const int port : {port_, free_loopback_port()}) {
    // Tells in a failure message which of the two ports was in use.
    SCOPED_TRACE(port);
    // Takes the same service folders as the first, since start adds base_args; only the process
    // folder differs.
    auto second = start({"--socket_type", "ip", "--host", "127.0.0.1", "--port", std::to_string(port)}, "second");
    const auto status = second->wait_exit(30);
    ASSERT_TRUE(status) << second->output();
    EXPECT_EQ(*status, 1) << second->output();
    // The full text is compared because status 1 alone would not tell the folder lock from a busy
    // port, which also ends with 1. The message names the first's process and the lock file.
    EXPECT_EQ(second->stderr_text(),
              "Another service is running on the folder " + root().string() + " (process " +
                  std::to_string(first->pid()) + "): " + (root() / "service.lock").string() + " is locked.\n");
    // Compared after each attempt, so a change is laid to the port that caused it.
    std::size_t i = 0;
    for (const auto& path : state_files) EXPECT_EQ(read_file(path), before[i++]) << path;
  }
  // The first serves on, its file still queued.
  EXPECT_EQ(send("GET", "/version").text, kVersionReply);
  EXPECT_NE(send("GET", "/file-indexing").text.find("/data/kept.txt"), std::string::npos);
}

TEST_F(ServiceE2eTest, ASecondServiceOnABusyPortLeavesNoRuntimeRecordOfItsOwn) {
  auto first = start_tcp();
  // Folders of its own, the first's port.
  TempDir other;
  // With folders of its own the second gets past the folder lock, so the port is the one thing
  // left to clash.
  const auto args = loopback_service_args(other.path(), "Rovozo", port_);
  ServiceProcess second(AI_SERVICE_BINARY, args, other / "service");
  const auto status = second.wait_exit(30);
  ASSERT_TRUE(status) << second.output();
  EXPECT_EQ(*status, 1) << second.output();
  // A result of 0 means that standard output begins with this text; the reason that follows is
  // left open.
  EXPECT_EQ(second.stdout_text().find("Failed to bind port: "), 0u) << second.output();
  // The bind fails before a record is written, so clients are not sent to a service that never
  // ran.
  EXPECT_FALSE(fs::exists(other / "root" / "runtime" / "ai-server-runtime.json"));
  EXPECT_EQ(send("GET", "/version").text, kVersionReply);
}

TEST_F(ServiceE2eTest, ASecondServiceOnTheSameUnixSocketLeavesTheFirstServingOnIt) {
  auto first = start({"--socket_type", "domain"});
  const fs::path record_path = root() / "runtime" / "ai-server-runtime.json";
  fs::path socket_path;
  // Waits only for the record to name the first's process; whether the socket answers is left to
  // wait_until_answering below.
  for (int i = 0; i < 1000 && socket_path.empty(); ++i) {
    if (fs::exists(record_path)) {
      const auto record = Json::parse(read_file(record_path));
      if (record["pid"] == first->pid()) socket_path = record["domain_config"]["socket_path"].get<std::string>();
    }
    ASSERT_FALSE(first->wait_exit(0)) << first->output();
    if (socket_path.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_FALSE(socket_path.empty()) << first->output();
  auto client = unix_socket_client(socket_path);
  first->wait_until_answering(client);

  // Folders of its own, the same per-user runtime folder and so the same socket path.
  TempDir other;
  auto args = service_folder_args(other.path(), "Rovozo");
  args.insert(args.end(), {"--socket_type", "domain"});
  // The last argument hands the second the first's runtime folder. Without it the two would have
  // no socket path in common.
  ServiceProcess second(AI_SERVICE_BINARY, args, other / "service", first->runtime_dir());
  const auto status = second.wait_exit(30);
  ASSERT_TRUE(status) << second.output();
  EXPECT_EQ(*status, 1) << second.output();
  // The first holds the socket path's lock for as long as it serves: the second does not
  // even probe the socket.
  EXPECT_EQ(second.stdout_text(), "Failed to bind port: " + socket_path.string() + " is held by another server: " +
                                      socket_path.string() + ".lock is locked: Address already in use\n")
      << second.output();
  // Sent through the client opened before the second start, to the same socket path.
  const auto res = client.Get("/version");
  ASSERT_TRUE(res) << "the first service lost its socket";
  EXPECT_EQ(res->body, kVersionReply);
}

// A FIFO at a log file's name, or a link to one, would hold the start for ever before it
// printed anything: the start ends at once with status 1, naming the file on standard error.
TEST_F(ServiceE2eTest, ALogFileThatIsAFifoEndsTheStartWithStatusOneInsteadOfAHang) {
  // The flag says whether the log's name is a link to a FIFO or the FIFO itself; the scheduler's
  // log covers the link.
  const std::pair<const char*, bool> logs[] = {
      {"ai_service_common.log", false}, {"scheduler.log", true}, {"ai-service.log", false}};
  for (const auto& [name, as_link] : logs) {
    SCOPED_TRACE(name);
    // A new folder for each case, so that the FIFO of the one before cannot be what ends the
    // start.
    TempDir dir;
    const fs::path log = dir / "system" / "logs" / name;
    fs::create_directories(log.parent_path());
    if (as_link) {
      ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
      fs::create_symlink(dir / "fifo", log);
    } else {
      ASSERT_EQ(::mkfifo(log.c_str(), 0600), 0);
    }
    // Built directly rather than through start_tcp, which waits for an answer that this service
    // must never give.
    ServiceProcess service(AI_SERVICE_BINARY, loopback_service_args(dir.path(), "Rovozo", free_loopback_port()),
                           dir / "service");
    const auto status = service.wait_exit(30);
    // An empty status means that the process was still running after 30 s, which is the hang this
    // test guards against.
    ASSERT_TRUE(status) << "the start had not ended after 30 s\n" << service.output();
    EXPECT_EQ(*status, 1) << service.output();
    // The message gives the log's own path even when that is a link, not the path of the FIFO
    // behind it.
    EXPECT_NE(service.stderr_text().find("open log file " + log.string() + ": it is a FIFO, not a regular file"),
              std::string::npos)
        << service.output();
  }
}

TEST_F(ServiceE2eTest, QueueFollowAndCancelFilesAsAClientWould) {
  // A file that an earlier run had started on: its progress survives the restart.
  fs::create_directories(root());
  // Written before the start, as the progress is read back from it: the listing further down must
  // show this file as in_progress.
  std::ofstream(root() / "file_progress.json") << R"({"file_progress_mapping": {"/data/started.txt": {"task_progress_map": {
      "plain_text": {"index_status": null, "status": "in_progress", "process_flow": ["PlainTextTask"],
                     "start_timestamp": null}}}}})";
  // A limit of 4 lets the first two files in and makes the later batch of three overflow.
  auto service = start_tcp({"--max_queue_size", "4"});
  const Json success = {{"status", "success"}, {"message", ""}, {"error_code", 0}};

  const Json report = file("/data/reports/q1 report.pdf", {"document_text", "document_image_ocr"});
  auto reply = post_files(Json::array({report, file("/data/started.txt", {"plain_text"})}));
  EXPECT_EQ(reply.status, 202);
  EXPECT_EQ(reply.json(), success);

  // The same file with the same type again is a conflict, and the reply lists which files were
  // already queued.
  reply = post_files(Json::array({report}));
  EXPECT_EQ(reply.status, 409);
  EXPECT_EQ(reply.json()["error_code"], 1003);
  EXPECT_EQ(reply.json()["data"]["files_already_queued"][0]["uuid"], report["uuid"]);

  // The uuid is already queued as a path; the same uuid under another type is refused.
  reply = post_files(Json::array({file("/data/started.txt", {"image_ocr"}, "quorva_uuid")}));
  EXPECT_EQ(reply.status, 400);
  EXPECT_EQ(reply.text,
            R"({"status":"error","message":"File already queued with different type, key: /data/started.txt UuidType.QUORVA_UUID","error_code":5001})");

  // Here the type agrees but the orla_id does not: the queued entry has null. This gets a status
  // and code of its own.
  reply = post_files(Json::array({file("/data/started.txt", {"image_ocr"}, "path", "orla-9")}));
  EXPECT_EQ(reply.status, 501);
  EXPECT_EQ(reply.json()["error_code"], 1007);

  // Two files are queued and three more would make 5, over the limit of 4. The batch is refused
  // whole, though two of its files would have fitted.
  reply = post_files(Json::array({file("a", {"plain_text"}), file("b", {"plain_text"}), file("c", {"plain_text"})}));
  EXPECT_EQ(reply.status, 429);
  EXPECT_EQ(reply.text, R"({"status":"error","message":"FileQueueFullError","error_code":1002})");

  // Bodies that do not validate are refused before anything changes.
  EXPECT_EQ(send("POST", "/file-indexing", R"({"files": [{"uuid": "x", "tasks": ["plain_text"]}]})").status, 422);
  // The entry lacks the type and payload that the scheduled route is given in the test of the
  // pipeline database.
  EXPECT_EQ(send("POST", "/file-indexing/scheduled", R"({"files": [{"id": "x", "tasks": ["plain_text"]}]})").status,
            422);

  reply = send("GET", "/file-indexing");
  EXPECT_EQ(reply.status, 200);
  const auto listed = reply.json()["file_progresses"];
  // Still the two files of the first request: none of the refused ones left an entry.
  EXPECT_EQ(listed.size(), 2u) << listed;
  // The restored progress was kept when the file was queued again, not reset to not_started.
  EXPECT_EQ(listed["/data/started.txt"]["plain_text"]["status"], "in_progress");
  EXPECT_EQ(listed["/data/reports/q1 report.pdf"]["document_text"]["status"], "not_started");
  // The queue is kept in its file.
  EXPECT_NE(read_file(root() / "indexing_file_queue").find("q1 report.pdf"), std::string::npos);

  // A path-like id reaches the single-file routes whole.
  reply = send("GET", "/file-indexing//data/reports/q1%20report.pdf");
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(reply.json()["task_progress_map"]["document_image_ocr"]["status"], "not_started");

  reply = send("GET", "/file-indexing/no/such/file");
  EXPECT_EQ(reply.status, 404);
  EXPECT_EQ(reply.text, R"({"status":"error","message":"File no/such/file not found in file queue","error_code":1000})");
  // The scheduled route takes a POST; a GET reads the word as a file id and finds no such file.
  reply = send("GET", "/file-indexing/scheduled");
  EXPECT_EQ(reply.status, 404);
  EXPECT_EQ(reply.json()["message"], "File scheduled not found in file queue");

  EXPECT_EQ(send("GET", "/no-such-route").status, 404);
  // The path is known but not for this method, so the status is 405 rather than 404.
  EXPECT_EQ(send("PUT", "/version").status, 405);

  // The status tells the two cancellations apart: 200 for a file not started, 202 for the one in
  // progress below.
  reply = send("DELETE", "/file-indexing//data/reports/q1%20report.pdf");
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(reply.json(), success);
  reply = send("DELETE", "/file-indexing//data/started.txt");
  EXPECT_EQ(reply.status, 202);
  EXPECT_EQ(reply.json(), success);
  EXPECT_EQ(send("GET", "/file-indexing").json()["file_progresses"], Json::object());
  // The listing is empty by now, but the cancellation stays recorded in the progress file.
  EXPECT_NE(read_file(root() / "file_progress.json").find("User cancelled"), std::string::npos);
  // This file was in the batch refused with 429, so it was never queued and cannot be cancelled.
  EXPECT_EQ(send("DELETE", "/file-indexing/a").status, 404);
}

TEST_F(ServiceE2eTest, ScheduledFilesAreRowsOfThePipelineDatabase) {
  auto service = start_tcp();
  const auto reply =
      send("POST", "/file-indexing/scheduled",
           R"({"files": [{"id": "c-1", "type": "pdf", "payload": "{\"k\": 1}", "tasks": ["document_text", "image_ocr"]},
                         {"id": "c-2", "type": "mp4", "payload": "", "tasks": ["video_transcription"]}]})");
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(reply.text, R"({"status":"success","message":"","error_code":0})");
  // One row for each task of each file: two for c-1 and one for c-2. The priority goes with the
  // task (100, 80, 60) and, sorted downwards, sets the order of the rows; the tool puts a bar
  // between columns.
  EXPECT_EQ(sqlite3("SELECT file_uuid, task, status, priority, file_type FROM file_pipeline ORDER BY priority DESC, id"),
            "c-1|document_text|not_started|100|pdf\n"
            "c-1|image_ocr|not_started|80|pdf\n"
            "c-2|video_transcription|not_started|60|mp4\n");
  // The queue is not involved.
  EXPECT_EQ(send("GET", "/file-indexing").text, R"({"file_progresses":{}})");
}

// A task configuration kept as a link starts the service with its values, and a change
// through the API is written where the link leads, the link kept.
TEST_F(ServiceE2eTest, ALinkedTaskConfigurationStartsWithItsValuesAndStaysALink) {
  const fs::path real = dir_ / "kept" / "task_config.json";
  const fs::path link = dir_ / "volume" / "task_config.json";
  fs::create_directories(real.parent_path());
  fs::create_directories(link.parent_path());
  // Speech to text is off here, while the defaults have it on, as the next test shows; reading
  // false back proves that the values came through the link.
  std::ofstream(real) << R"({"enabled": true, "embedding": {"enabled": true}, )"
                         R"("ocr": {"enabled": true, "languages": ["deu"]}, "stt": {"enabled": false}, )"
                         R"("image_caption": {"enabled": true}})";
  fs::create_symlink(real, link);
  auto service = start_tcp();

  const auto got = send("GET", "/task-config");
  ASSERT_EQ(got.status, 200) << got.text;
  EXPECT_EQ(got.json()["data"]["stt"]["enabled"], false);
  EXPECT_EQ(got.json()["data"]["ocr"]["languages"], Json::array({"deu"}));
  // Only the one part is sent, and the new value is then looked for in the file behind the link.
  EXPECT_EQ(send("POST", "/task-config", R"({"stt": {"enabled": true}})").status, 200);
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_EQ(Json::parse(read_file(real))["stt"]["enabled"], true);
}

// A configuration switched off as a link to something that is no regular file (a FIFO here,
// as a null device would be) keeps what the link leads to: the service runs on the defaults
// and an update fails instead of putting a regular file in its place.
TEST_F(ServiceE2eTest, ATaskConfigurationLinkedToAFifoIsNeverReplaced) {
  const fs::path fifo = dir_ / "kept" / "task_config.json";
  const fs::path link = dir_ / "volume" / "task_config.json";
  fs::create_directories(fifo.parent_path());
  fs::create_directories(link.parent_path());
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  fs::create_symlink(fifo, link);
  auto service = start_tcp();

  const auto got = send("GET", "/task-config");
  ASSERT_EQ(got.status, 200) << got.text;
  // The default value, and a sign that the start did not block on reading the FIFO.
  EXPECT_EQ(got.json()["data"]["stt"]["enabled"], true);
  const auto posted = send("POST", "/task-config", R"({"stt": {"enabled": false}})");
  // The update is reported as failed, not accepted and quietly lost.
  EXPECT_EQ(posted.status, 500) << posted.text;
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_TRUE(fs::is_fifo(fifo));
  // No temporary file is left beside the target after the failed update.
  EXPECT_FALSE(fs::exists(dir_ / "kept" / "task_config.tmp"));
}

}  // namespace
}  // namespace ai_service::testing::e2e
