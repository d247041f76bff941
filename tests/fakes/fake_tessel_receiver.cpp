/*
 * Accepts loopback TCP connections one at a time, reads one length-prefixed request from each and
 * writes back the next scripted reply, or the default once the script is used up. The constructor
 * opens the socket and then starts the thread that runs serve(), which hands each connection to
 * exchange() and closes it afterwards, so a held reply also delays the next sender. mutex_ guards
 * the script, the default, the received requests and the stop flag; changed_ announces both a new
 * request and the stop.
 */
#include "tests/fakes/fake_tessel_receiver.h"

#include "ai_service/utils/sender/tessel_tcp_index_data_sender.h"
#include "ai_service_common/record/json.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <fstream>
#include <stdexcept>
#include <utility>

namespace ai_service::testing {
namespace {

// 64 MiB. When a header announces more, the body is not read and the request is recorded with its
// header alone.
constexpr std::uint64_t kMaxRequest = 64ull << 20;

// Reads up to `count` bytes into `out`; false when the peer closed or failed first.
bool read_exactly(int fd, std::uint64_t count, std::string& out) {
  char buffer[65536];
  while (count > 0) {
    const ssize_t got = ::recv(fd, buffer, static_cast<std::size_t>(std::min<std::uint64_t>(count, sizeof buffer)), 0);
    // Bytes that arrived before the failure stay in `out`, so a request cut short is still
    // recorded and logged.
    if (got <= 0) return false;
    out.append(buffer, static_cast<std::size_t>(got));
    count -= static_cast<std::uint64_t>(got);
  }
  return true;
}

}  // namespace

TcpReply TcpReply::frame(std::string_view body) { return {utils::sender::tessel_frame(body), 0}; }

TcpReply TcpReply::raw(std::string bytes, double hold_seconds) { return {std::move(bytes), hold_seconds}; }

FakeTesselReceiver::FakeTesselReceiver(int port, std::optional<std::filesystem::path> request_log_file)
    : request_log_file_(std::move(request_log_file)), default_(TcpReply::frame(R"({"status": "ok"})")) {
  listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listen_fd_ < 0) throw std::runtime_error("fake receiver: cannot create a socket");
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  socklen_t length = sizeof address;
  if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(listen_fd_, 16) != 0 ||
      ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    ::close(listen_fd_);
    throw std::runtime_error("fake receiver: cannot listen on loopback");
  }
  // getsockname() has overwritten `address`, so this is the real port even when port 0 let the
  // system choose.
  port_ = ntohs(address.sin_port);
  thread_ = std::thread([this] { serve(); });
}

FakeTesselReceiver::~FakeTesselReceiver() {
  {
    std::lock_guard lock(mutex_);
    // Set under the mutex so that a hold in exchange() cannot miss the notification between
    // testing the flag and going to sleep.
    stopping_ = true;
  }
  changed_.notify_all();
  ::shutdown(listen_fd_, SHUT_RDWR);
  thread_.join();
  ::close(listen_fd_);
}

void FakeTesselReceiver::script(std::vector<TcpReply> replies) {
  std::lock_guard lock(mutex_);
  for (auto& reply : replies) script_.push_back(std::move(reply));
}

void FakeTesselReceiver::set_default(TcpReply reply) {
  std::lock_guard lock(mutex_);
  default_ = std::move(reply);
}

std::vector<std::string> FakeTesselReceiver::received() const {
  std::lock_guard lock(mutex_);
  return received_;
}

bool FakeTesselReceiver::wait_for_connections(std::size_t count, double timeout_seconds) const {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, std::chrono::duration<double>(timeout_seconds),
                           [&] { return received_.size() >= count; });
}

void FakeTesselReceiver::serve() {
  for (;;) {
    pollfd waiting{listen_fd_, POLLIN, 0};
    // The 100 ms limit makes an idle loop look at stopping_ regularly.
    const int ready = ::poll(&waiting, 1, 100);
    {
      std::lock_guard lock(mutex_);
      if (stopping_) return;
    }
    if (ready <= 0) continue;
    const int connection = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (connection < 0) continue;
    exchange(connection);
    ::close(connection);
  }
}

void FakeTesselReceiver::log_request(const std::string& request) const {
  if (!request_log_file_) return;
  std::uint64_t length = 0;
  for (std::size_t i = 0; i < 8 && i < request.size(); ++i) {
    // The length is little-endian: header bytes 1, 2 and six zeros give 1 + 2 * 256 = 513.
    length |= static_cast<std::uint64_t>(static_cast<unsigned char>(request[i])) << (8 * i);
  }
  const std::string body = request.size() > 8 ? request.substr(8) : std::string();
  // If the header says 10 and 4 body bytes arrive, the line holds length 10, complete false and
  // those 4 bytes.
  const bool complete = request.size() >= 8 && body.size() == length;
  const ai_service_common::record::Json line = {{"length", length}, {"complete", complete}, {"body", body}};
  std::ofstream out(*request_log_file_, std::ios::app | std::ios::binary);
  // With the default handler dump() throws on invalid UTF-8; `replace` writes a replacement
  // character, so binary bodies can be logged.
  out << line.dump(-1, ' ', false, ai_service_common::record::Json::error_handler_t::replace) << '\n';
}

void FakeTesselReceiver::exchange(int connection) {
  // Limits each recv() to 5 seconds, so a silent sender cannot block the only serving thread for
  // good.
  timeval tv{5, 0};
  ::setsockopt(connection, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  std::string request;
  if (read_exactly(connection, utils::sender::TesselTcpIndexDataSender::HEADER_LENGTH, request)) {
    std::uint64_t length = 0;
    for (std::size_t i = 0; i < 8; ++i) length |= static_cast<std::uint64_t>(static_cast<unsigned char>(request[i])) << (8 * i);
    if (length <= kMaxRequest) read_exactly(connection, length, request);
  }
  // Logged before the reply goes out: once the sender has its reply, the log holds it.
  log_request(request);
  TcpReply reply;
  {
    std::lock_guard lock(mutex_);
    received_.push_back(request);
    if (!script_.empty()) {
      reply = std::move(script_.front());
      script_.pop_front();
    } else {
      reply = default_;
    }
  }
  changed_.notify_all();
  std::string_view rest = reply.bytes;
  while (!rest.empty()) {
    // send() may take just part of the bytes, hence the loop. MSG_NOSIGNAL turns a closed peer
    // into an error return instead of a SIGPIPE, which would by default end the process.
    const ssize_t sent = ::send(connection, rest.data(), rest.size(), MSG_NOSIGNAL);
    if (sent <= 0) break;
    rest.remove_prefix(static_cast<std::size_t>(sent));
  }
  if (reply.hold_seconds > 0) {
    // Keeps the connection open without sending more; the wait releases the mutex meanwhile.
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, std::chrono::duration<double>(reply.hold_seconds), [&] { return stopping_; });
  }
}

}  // namespace ai_service::testing
