// The cost of one scheduler round of the built service, per file, as the number of files in
// the round grows. For each kind of file and each count it starts the service on a temporary
// folder with instant fake peers (fake inference server programs under the service root; for
// images and plain text the Tessel frontend with an in-process TCP receiver; for documents the
// Quorva frontend with an in-process desktop client on its fixed port 7894, which parses each
// document at once and receives the index content), queues that many files in one request,
// and follows the round until the receiver has had every file's delivery:
//
//   files/s      files delivered per second of wall time, from the request to the last delivery
//   cpu ms/file  the service's own user+system CPU time over the round, per file
//   rss MiB      the service's largest resident memory sampled while the round ran
//   replaced     state files written whole (renames over a target), per file     (--strace)
//   fsyncs       fsync and fdatasync calls, per file                             (--strace)
//   pwrites      pwrite64 calls (SQLite's writes to the pipeline database), per file (--strace)
//
// With --strace the counts come from `strace -c -f` attached to the service after start-up
// and detached once the round is done; strace slows the service, so that pass is separate
// from the one whose times are reported.
//
//   round_cost --binary build/release/ai_service --fakes build/release/tests
//              [--kinds plain_text,image,image_caption,document] [--counts 16,64,256] [--strace]
//
// Thread safety: a program; one thread, plus the receiver's.
#include <fmt/format.h>
#include <signal.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <mutex>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "tests/fakes/fake_http_peer.h"
#include "tests/fakes/fake_program.h"
#include "tests/fakes/fake_tessel_receiver.h"
#include "tests/support/file_text.h"
#include "tests/support/png_image.h"
#include "tests/support/service_process.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;
using ai_service::testing::FakeProgram;
using ai_service::testing::FakeTesselReceiver;
using ai_service::testing::ServiceProcess;
using ai_service::testing::TempDir;

struct Options {
  fs::path binary;
  fs::path fakes;
  std::vector<std::string> kinds = {"plain_text", "image", "image_caption", "document"};
  std::vector<int> counts = {16, 64, 256};
  bool strace = false;
  double round_timeout = 600;
};

// What one kind of file needs: its inference servers, its file tasks and a sample file.
// The fake caption server answers from a results table written for the round's files.
struct Kind {
  std::vector<std::string> servers;
  std::vector<std::string> tasks;
  std::string extension;
  std::string content;  // of every file; a 1x1 PNG where the extension is ".png"
};

const std::map<std::string, Kind>& kinds() {
  static const auto& table = *new std::map<std::string, Kind>{
      {"plain_text", {{"embedding-server"}, {"plain_text"}, ".txt", "A short plain text file.\nIt has two lines.\n"}},
      {"image", {{"embedding-server", "ocr-server"}, {"image_ocr"}, ".png", ""}},
      {"image_caption", {{"embedding-server", "image-caption-server"}, {"image_caption"}, ".png", ""}},
      {"document", {{"embedding-server"}, {"document_text"}, ".pdf", "%PDF-1.4\n%%EOF\n"}},
  };
  return table;
}

struct Figures {
  double seconds = 0;
  double cpu_seconds = 0;
  double max_rss_mib = 0;
  std::size_t failed = 0;             // files delivered as failure reports
  std::map<std::string, long> calls;  // strace's call counts by system call
};

// user+system CPU seconds of `pid` so far.
double cpu_seconds(pid_t pid) {
  std::ifstream in(fmt::format("/proc/{}/stat", pid));
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::istringstream fields(text.substr(text.rfind(')') + 2));
  std::string field;
  long utime = 0;
  long stime = 0;
  for (int i = 3; fields >> field; ++i) {
    if (i == 14) utime = std::stol(field);
    if (i == 15) {
      stime = std::stol(field);
      break;
    }
  }
  return static_cast<double>(utime + stime) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

double rss_mib(pid_t pid) {
  std::ifstream in(fmt::format("/proc/{}/status", pid));
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
  }
  return 0;
}

// Files delivered so far, and how many of them were failure reports: the receiver's
// requests hold {"data": {"files": [{..., "status": <0 for success>}, ...]}}.
struct Deliveries {
  std::size_t files = 0;
  std::size_t failed = 0;
  std::string first_failure;
};

// Adds the files of one delivered message ({"files": [...]}, possibly inside "data").
void count_delivery(const Json& body, Deliveries& deliveries) {
  if (body.is_discarded() || !body.is_object()) return;
  const auto& data = body.contains("data") ? body["data"] : body;
  if (!data.contains("files") || !data["files"].is_array()) return;
  for (const auto& file : data["files"]) {
    ++deliveries.files;
    if (file.contains("status") && file["status"] != 0) {
      if (deliveries.failed++ == 0) deliveries.first_failure = file.dump().substr(0, 400);
    }
  }
}

Deliveries delivered_files(const FakeTesselReceiver& receiver) {
  Deliveries deliveries;
  for (const auto& request : receiver.received()) {
    if (request.size() > 8) count_delivery(Json::parse(request.substr(8), nullptr, false), deliveries);
  }
  return deliveries;
}

// The desktop client: file information for every id, a parsed document made at once for
// every conversion request (a folder with final_content.json beside the service's folders),
// and every delivery of index content accepted.
class FakeDesktopClient {
 public:
  explicit FakeDesktopClient(const fs::path& folder)
      : folder_(folder),
        credentials_(authority_.issue_for_loopback()),
        peer_({.port = 7894, .tls = &credentials_},
              [this](const ai_service::testing::RecordedRequest& request) { return answer(request); }) {
    authority_.write_pem(ca_file());
  }

  fs::path ca_file() const { return folder_ / "ca.pem"; }

  Deliveries deliveries() const {
    Deliveries deliveries;
    for (const auto& request : peer_.requests_to("/node")) {
      count_delivery(Json::parse(request.body, nullptr, false), deliveries);
    }
    return deliveries;
  }

 private:
  // The value of `key` in a form body, "%3A" decoded (the only escape the ids here need).
  static std::string form_value(const std::string& body, const std::string& key) {
    const auto at = body.find(key + "=");
    if (at == std::string::npos) return "";
    const auto start = at + key.size() + 1;
    std::string value = body.substr(start, body.find('&', start) - start);
    for (auto escape = value.find("%3A"); escape != std::string::npos; escape = value.find("%3A")) {
      value.replace(escape, 3, ":");
    }
    return value;
  }

  ai_service::testing::FakeReply answer(const ai_service::testing::RecordedRequest& request) {
    using ai_service::testing::FakeReply;
    if (request.path == "/node") return FakeReply::json({{"success", true}});
    const std::string method = form_value(request.body, "method");
    const std::string path = form_value(request.body, "path");
    const std::string uid = path.size() > 3 ? path.substr(3) : path;  // "id:<uid>"
    if (method == "get") {
      return FakeReply::json(
          {{"success", true},
           {"data", {{"nimbar_path", (folder_ / "data" / (uid + ".pdf")).string()}, {"sync_id", 1}}}});
    }
    if (method == "parse_office_file") {
      fs::path output;
      {
        std::lock_guard lock(mutex_);
        output = folder_ / "parsed" / fmt::format("{}-{}", uid, ++conversions_);
      }
      fs::create_directories(output);
      const Json block = {{"highlight", nullptr},
                          {"metadata", {{"page_number", 1}}},
                          {"block_type", "text"},
                          {"text", "The text of document " + uid + ", one short paragraph."}};
      ai_service::testing::write_file(output / "final_content.json",
                                      Json{{"index_content_type", "pdf"}, {"blocks", {block}}}.dump());
      return FakeReply::json({{"success", true}, {"data", {{"output_folder", output.string()}}}});
    }
    return FakeReply::json({{"success", false}, {"error", {{"code", 1}, {"message", "not faked"}}}});
  }

  fs::path folder_;
  ai_service::testing::TestCertificateAuthority authority_;
  ai_service::testing::ServerCredentials credentials_;
  std::mutex mutex_;
  int conversions_ = 0;
  ai_service::testing::FakeHttpPeer peer_;
};

// strace's summary table: calls by system call name.
std::map<std::string, long> read_strace_summary(const fs::path& path) {
  std::map<std::string, long> calls;
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) {
    std::istringstream row(line);
    std::vector<std::string> cells;
    for (std::string cell; row >> cell;) cells.push_back(cell);
    // "% time seconds usecs/call calls [errors] syscall"
    if (cells.size() < 5 || cells[0].find_first_not_of("0123456789.") != std::string::npos) continue;
    calls[cells.back()] = std::stol(cells[3]);
  }
  return calls;
}

// The fake caption server's answer for each queued file (by path): one caption with a box.
Json caption_results(const Json& files) {
  const Json box = {{"x_min", 0.1}, {"y_min", 0.2}, {"x_max", 0.5}, {"y_max", 0.6}};
  Json results = Json::object();
  for (std::size_t i = 0; i < files.size(); ++i) {
    const Json caption = {{"text", fmt::format("picture number {}", i)}, {"ratio_bounding_box", {box}}};
    results[files[i]["uuid"].get<std::string>()] = {{"captions", {caption}}};
  }
  return results;
}

Figures run_round(const Options& options, const std::string& kind_name, int count, bool traced) {
  const Kind& kind = kinds().at(kind_name);
  TempDir dir;
  const fs::path root = dir / "root";
  fs::create_directories(root);
  // Documents come from the desktop client, so they run under Quorva; the rest under Tessel.
  const bool quorva = kind_name == "document";
  FakeTesselReceiver receiver;
  std::unique_ptr<FakeDesktopClient> desktop;
  if (quorva) desktop = std::make_unique<FakeDesktopClient>(dir.path());
  const auto deliveries = [&] { return quorva ? desktop->deliveries() : delivered_files(receiver); };

  const fs::path data = dir / "data";
  fs::create_directories(data);
  Json files = Json::array();
  for (int i = 0; i < count; ++i) {
    const fs::path file = data / fmt::format("{}-{:04}{}", quorva ? "doc" : "file", i, kind.extension);
    if (kind.extension == ".png") {
      ai_service::testing::write_png(file, 1, 1);
    } else {
      ai_service::testing::write_file(file, kind.content);
    }
    if (quorva) {
      files.push_back({{"uuid", fmt::format("doc-{:04}", i)},
                       {"uuid_type", "quorva_uuid"},
                       {"orla_id", "orla-1"},
                       {"tasks", kind.tasks}});
    } else {
      files.push_back({{"uuid", file.string()}, {"uuid_type", "path"}, {"tasks", kind.tasks}});
    }
  }

  std::vector<std::unique_ptr<FakeProgram>> servers;
  for (const auto& name : kind.servers) {
    std::vector<std::string> server_args{"--name", name, "--root", root.string(), "--host", "127.0.0.1", "--port", "0"};
    if (name == "image-caption-server") {
      const fs::path results = dir / "caption_results.json";
      ai_service::testing::write_file(results, caption_results(files).dump());
      server_args.insert(server_args.end(), {"--task-results", results.string()});
    }
    servers.push_back(std::make_unique<FakeProgram>(options.fakes / "fake_inference_server", std::move(server_args)));
  }

  const int port = ai_service::testing::free_loopback_port();
  auto args = ai_service::testing::service_folder_args(dir.path(), quorva ? "Quorva" : "Tessel");
  if (quorva) {
    fs::create_directories(dir / "service");
    ai_service::testing::write_file(dir / "service" / ".env", "QUORVA_CA_FILE=" + desktop->ca_file().string() + "\n");
  }
  args.insert(args.end(), {"--database_host", "127.0.0.1", "--database_port", std::to_string(receiver.port()),
                           "--wait_inference_server_ready", "false", "--schedule_interval", "1", "--max_files_one_run",
                           std::to_string(count + 1), "--max_queue_size", std::to_string(count + 1), "--socket_type",
                           "ip", "--host", "127.0.0.1", "--port", std::to_string(port)});
  ServiceProcess service(options.binary, args, dir / "service");
  auto client = ai_service::testing::loopback_client(port, 60);
  service.wait_until_answering(client);

  std::optional<pid_t> tracer;
  const fs::path trace_file = dir / "strace.txt";
  if (traced) {
    tracer = ::fork();
    if (*tracer == 0) {
      const std::string pid = std::to_string(service.pid());
      ::execlp("strace", "strace", "-f", "-c", "-q", "-o", trace_file.c_str(), "-p", pid.c_str(), nullptr);
      ::_exit(127);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(500));  // attached to every thread
  }

  Figures figures;
  const double cpu_before = cpu_seconds(service.pid());
  const auto start = std::chrono::steady_clock::now();
  const auto reply = client.Post("/file-indexing", Json{{"files", files}}.dump(), "application/json");
  if (!reply || reply->status != 202) {
    throw std::runtime_error(fmt::format("queueing {} files failed: {}", count, reply ? reply->body : "no reply"));
  }
  const auto deadline = start + std::chrono::duration<double>(options.round_timeout);
  while (deliveries().files < static_cast<std::size_t>(count)) {
    figures.max_rss_mib = std::max(figures.max_rss_mib, rss_mib(service.pid()));
    if (service.wait_exit(0)) throw std::runtime_error("the service ended\n" + service.output());
    if (std::chrono::steady_clock::now() > deadline) {
      throw std::runtime_error(
          fmt::format("{} of {} files delivered before the time-out\n{}", deliveries().files, count, service.output()));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  figures.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  figures.cpu_seconds = cpu_seconds(service.pid()) - cpu_before;
  const Deliveries delivered = deliveries();
  figures.failed = delivered.failed;
  if (delivered.failed > 0) std::cerr << "round_cost: first failure report: " << delivered.first_failure << "\n";

  if (tracer) {
    ::kill(*tracer, SIGINT);
    int status = 0;
    ::waitpid(*tracer, &status, 0);
    figures.calls = read_strace_summary(trace_file);
  }
  return figures;
}

std::vector<std::string> split(const std::string& text) {
  std::vector<std::string> parts;
  std::istringstream in(text);
  for (std::string part; std::getline(in, part, ',');) parts.push_back(part);
  return parts;
}

Options parse(int argc, char** argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const auto value = [&]() -> std::string {
      if (i + 1 >= argc) throw std::invalid_argument(arg + " needs a value");
      return argv[++i];
    };
    if (arg == "--binary") {
      options.binary = fs::absolute(value());
    } else if (arg == "--fakes") {
      options.fakes = fs::absolute(value());
    } else if (arg == "--kinds") {
      options.kinds = split(value());
    } else if (arg == "--counts") {
      options.counts.clear();
      for (const auto& count : split(value())) options.counts.push_back(std::stoi(count));
    } else if (arg == "--strace") {
      options.strace = true;
    } else {
      throw std::invalid_argument("unknown argument " + arg);
    }
  }
  if (options.binary.empty() || options.fakes.empty()) throw std::invalid_argument("--binary and --fakes are required");
  return options;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    const Options options = parse(argc, argv);
    std::cout << fmt::format("{:<11} {:>6} {:>6} {:>9} {:>8} {:>12} {:>8} {:>10} {:>8} {:>8} {:>8}\n", "kind", "files",
                             "failed", "seconds", "files/s", "cpu ms/file", "rss MiB", "replaced", "fsyncs", "pwrites",
                             "growth");
    for (const auto& kind : options.kinds) {
      std::optional<double> first_per_file;
      for (const int count : options.counts) {
        const Figures figures = run_round(options, kind, count, false);
        std::string replaced = "-";
        std::string fsyncs = "-";
        std::string pwrites = "-";
        if (options.strace) {
          const Figures traced = run_round(options, kind, count, true);
          const auto calls = [&](std::initializer_list<const char*> names) {
            long total = 0;
            for (const char* name : names) {
              if (auto it = traced.calls.find(name); it != traced.calls.end()) total += it->second;
            }
            return fmt::format("{:.2f}", static_cast<double>(total) / count);
          };
          replaced = calls({"rename", "renameat", "renameat2"});
          fsyncs = calls({"fsync", "fdatasync"});
          pwrites = calls({"pwrite64"});
        }
        // The growth of the service's CPU time per file against the smallest round.
        const double per_file = figures.cpu_seconds / count;
        if (!first_per_file) first_per_file = per_file;
        std::cout << fmt::format(
                         "{:<11} {:>6} {:>6} {:>9.2f} {:>8.1f} {:>12.2f} {:>8.1f} {:>10} {:>8} {:>8} {:>7.2f}x\n", kind,
                         count, figures.failed, figures.seconds, count / figures.seconds, per_file * 1000,
                         figures.max_rss_mib, replaced, fsyncs, pwrites, per_file / *first_per_file)
                  << std::flush;
      }
    }
  } catch (const std::exception& error) {
    std::cerr << "round_cost: " << error.what() << "\n";
    return 1;
  }
  return 0;
}
