// A stand-in for the Ondrel daemon's content extraction: a real HTTP server (cpp-httplib) on
// a Unix-domain socket at a path the test gives, which records every request (method, path,
// Content-Type, body bytes) and answers each POST by the reply set for the request's "id"
// (an archive, an error status, a reply that breaks off), else 404.
//
//   ExtractDaemonStub daemon(dir / "daemon.sock");
//   daemon.reply_for("c1", ExtractDaemonStub::Reply::archive(tar.bytes()));
//   task.unix_socket_path = daemon.socket_path().string();
//
// Thread safety: thread-safe; replies may be set and requests read while requests run.
// Lifetime: the destructor stops serving, waits for the server thread and removes the socket
// file.
#pragma once

#include <httplib.h>
#include <nlohmann/json.hpp>
#include <sys/socket.h>

#include <filesystem>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace ai_service::testing {

class ExtractDaemonStub {
 public:
  struct Request {
    std::string method;
    std::string path;
    std::string content_type;
    std::string body;
  };
  struct Reply {
    int status = 200;
    std::string body;
    bool break_off = false;  // announce the whole body, send half, close

    static Reply archive(std::string bytes) { return {200, std::move(bytes), false}; }
    static Reply error(int status) { return {status, R"({"error": "extraction failed"})", false}; }
    static Reply broken(std::string bytes) { return {200, std::move(bytes), true}; }
  };

  // Serving when the constructor returns; a stale file at `socket_path` is removed first.
  // Throws std::runtime_error when the socket cannot be bound.
  explicit ExtractDaemonStub(std::filesystem::path socket_path) : socket_path_(std::move(socket_path)) {
    std::filesystem::remove(socket_path_);
    server_.set_address_family(AF_UNIX);
    const auto handle = [this](const httplib::Request& req, httplib::Response& res) { answer(req, res); };
    server_.Get(".*", handle);
    server_.Post(".*", handle);
    if (!server_.bind_to_port(socket_path_.string(), 80)) {
      throw std::runtime_error("cannot bind " + socket_path_.string());
    }
    thread_ = std::thread([this] { server_.listen_after_bind(); });
  }
  ~ExtractDaemonStub() {
    server_.stop();
    if (thread_.joinable()) thread_.join();
    std::error_code ignored;
    std::filesystem::remove(socket_path_, ignored);
  }
  ExtractDaemonStub(const ExtractDaemonStub&) = delete;
  ExtractDaemonStub& operator=(const ExtractDaemonStub&) = delete;

  const std::filesystem::path& socket_path() const { return socket_path_; }

  void reply_for(const std::string& id, Reply reply) {
    std::lock_guard lock(mutex_);
    replies_[id] = std::move(reply);
  }
  std::vector<Request> requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
  }

 private:
  void answer(const httplib::Request& req, httplib::Response& res) {
    Reply reply{404, R"({"detail": "Not Found"})", false};
    {
      std::lock_guard lock(mutex_);
      requests_.push_back({req.method, req.path, req.get_header_value("Content-Type"), req.body});
      const auto body = nlohmann::json::parse(req.body, nullptr, false);
      if (req.method == "POST" && body.is_object() && body.contains("id") && body["id"].is_string()) {
        if (const auto it = replies_.find(body["id"].get<std::string>()); it != replies_.end()) reply = it->second;
      }
    }
    res.status = reply.status;
    if (!reply.break_off) {
      res.set_content(reply.body, "application/octet-stream");
      return;
    }
    const std::string half = reply.body.substr(0, reply.body.size() / 2);
    res.set_content_provider(reply.body.size(), "application/octet-stream",
                             [half](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                               if (offset < half.size()) sink.write(half.data() + offset, half.size() - offset);
                               return offset < half.size();  // false: the connection closes
                             });
  }

  std::filesystem::path socket_path_;
  httplib::Server server_;
  std::thread thread_;
  mutable std::mutex mutex_;
  std::map<std::string, Reply> replies_;
  std::vector<Request> requests_;
};

}  // namespace ai_service::testing
