#include "ai_service_server_base/server/reply_writer.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <thread>

namespace ai_service_server_base::server {
namespace {

class ReplyQueueTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds_), 0);
    ASSERT_EQ(::fcntl(fds_[0], F_SETFL, O_NONBLOCK), 0);
    const int small = 16 * 1024;
    ASSERT_EQ(::setsockopt(fds_[0], SOL_SOCKET, SO_SNDBUF, &small, sizeof(small)), 0);
  }
  void TearDown() override {
    if (fds_[0] >= 0) ::close(fds_[0]);
    if (fds_[1] >= 0) ::close(fds_[1]);
  }

  // Reads everything the writer sends until it closes its side.
  std::string read_all() {
    std::string received;
    char buffer[8192];
    for (;;) {
      const ssize_t n = ::recv(fds_[1], buffer, sizeof(buffer), 0);
      if (n <= 0) return received;
      received.append(buffer, static_cast<std::size_t>(n));
    }
  }

  int fds_[2] = {-1, -1};
};

TEST_F(ReplyQueueTest, WhatTheSocketDoesNotTakeIsKeptInOrderAndFlushedWholeAsItDrains) {
  ReplyQueue queue;
  const std::string small_head = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\n";
  ASSERT_TRUE(queue.send(fds_[0], small_head, "ok"));
  EXPECT_TRUE(queue.empty()) << "a reply the socket takes whole is not kept";

  std::string body(1024 * 1024, '\0');
  for (std::size_t i = 0; i < body.size(); ++i) body[i] = static_cast<char>('a' + i % 26);
  const std::string head = "HTTP/1.1 200 OK\r\nContent-Length: 1048576\r\n\r\n";
  ASSERT_TRUE(queue.send(fds_[0], head, body));
  EXPECT_GT(queue.unsent(), 0u) << "the socket cannot hold a megabyte";
  const std::size_t before = queue.unsent();
  const std::string refusal = refusal_bytes(408);
  ASSERT_TRUE(queue.send(fds_[0], refusal));
  EXPECT_EQ(queue.unsent(), before + refusal.size()) << "a refusal behind a full socket is kept, not dropped";

  std::string received;
  std::thread reader([&] { received = read_all(); });
  while (!queue.empty()) {
    pollfd entry{fds_[0], POLLOUT, 0};
    ASSERT_GT(::poll(&entry, 1, 5000), 0);
    const std::size_t unsent = queue.unsent();
    ASSERT_TRUE(queue.flush(fds_[0], 10'000));
    EXPECT_LE(unsent - queue.unsent(), 10'000u) << "a flush writes at most its slice";
  }
  ::shutdown(fds_[0], SHUT_WR);
  reader.join();
  EXPECT_TRUE(received == small_head + "ok" + head + body + refusal);
}

TEST_F(ReplyQueueTest, APeerThatIsGoneFailsTheSend) {
  ::close(fds_[1]);
  fds_[1] = -1;
  ReplyQueue queue;
  EXPECT_FALSE(queue.send(fds_[0], "HTTP/1.1 200 OK\r\n\r\n"));
}

TEST(ReplyHeadTest, SaysWhetherTheConnectionClosesOrIsKeptAlive) {
  const HttpReply reply{200, "text/plain", "hi", {{"Allow", "GET"}}};
  EXPECT_EQ(reply_head(reply, {}), "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 2\r\nAllow: GET\r\n\r\n");
  EXPECT_EQ(reply_head(reply, {.close = true}),
            "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 2\r\nAllow: GET\r\nConnection: close\r\n\r\n");
  EXPECT_EQ(reply_head(reply, {.keep_alive = true}),
            "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 2\r\nAllow: GET\r\nConnection: keep-alive\r\n\r\n");
}

}  // namespace
}  // namespace ai_service_server_base::server
