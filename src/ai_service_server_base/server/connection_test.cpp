/*
 * Checks how a connection receives a large request and how a budget for body bytes is shared out.
 * The first test sends a 4 MiB body with another request right behind it, and follows the buffer's
 * capacity while slices arrive. The second takes and returns amounts in a fixed order, so each
 * expectation depends on the sums left by the calls before it.
 */
#include "ai_service_server_base/server/connection.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <thread>

namespace ai_service_server_base::server {
namespace {

TEST(ConnectionTest, ABodyOfKnownLengthIsReadIntoOneBufferOfItsSizeASliceAtATimeAndNoFurther) {
  int fds[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
  ASSERT_EQ(::fcntl(fds[0], F_SETFL, O_NONBLOCK), 0);
  Connection connection(fds[0], Connection::Clock::now());
  const std::string head = "POST /x HTTP/1.1\r\nContent-Length: 4194304\r\n\r\n";
  std::string body(4 * 1024 * 1024, '\0');
  // The pattern repeats every 26 bytes and a 131072-byte slice is 6 more than a multiple of 26, so
  // a lost or repeated slice shows up in the comparison.
  for (std::size_t i = 0; i < body.size(); ++i) body[i] = static_cast<char>('a' + i % 26);
  const std::string next = "GET /next HTTP/1.1\r\n\r\n";
  // The writing end still blocks, so sending needs its own thread while this one drains the
  // socket.
  std::thread writer([&] {
    const std::string all = head + body + next;
    for (std::size_t at = 0; at < all.size();) {
      const ssize_t n = ::send(fds[1], all.data() + at, std::min<std::size_t>(all.size() - at, 100'000), MSG_NOSIGNAL);
      if (n <= 0) break;
      at += static_cast<std::size_t>(n);
    }
  });
  constexpr std::size_t kSlice = 128 * 1024;
  // The head is 45 bytes, so the whole request is 45 + 4194304 = 4194349 bytes, the capacity
  // expected below.
  const std::size_t whole = head.size() + body.size();
  std::size_t expected = 0;
  std::size_t sized = 0;
  bool closed = false;
  while (connection.pending() < whole && !closed) {
    pollfd entry{fds[0], POLLIN, 0};
    ASSERT_GT(::poll(&entry, 1, 5000), 0) << "the body stopped arriving at " << connection.pending();
    EXPECT_LE(connection.receive(kSlice, expected, closed), kSlice);
    if (expected == 0 && connection.pending() >= head.size()) {
      expected = whole;  // the head is framed: from now on the request's size is known
    } else if (expected != 0) {
      // Capacity is recorded at the first receive that was told the size; later ones must leave it
      // unchanged.
      if (sized == 0) sized = connection.capacity();
      EXPECT_EQ(connection.capacity(), sized) << "the buffer was regrown";
    }
  }
  writer.join();
  EXPECT_EQ(sized, whole);
  ASSERT_EQ(connection.pending(), whole) << "read past the end of the request";
  EXPECT_TRUE(connection.pending_view().substr(head.size()) == body);
  // The request after it is still in the socket; the large buffer goes with its request.
  connection.consume(whole);
  EXPECT_EQ(connection.capacity(), 0u);
  // The writer has been joined, so all 22 bytes of the next request are already in the socket for
  // this single call.
  EXPECT_EQ(connection.receive(kSlice, 0, closed), next.size());
  EXPECT_EQ(connection.pending_view(), next);
  ::close(fds[1]);
}

TEST(ConnectionTest, TheBodyBudgetKeepsItsReserveForSmallBodiesAndTellsWhenABurstEnded) {
  BodyBudget budget(10'000, 1000, 3000);
  EXPECT_TRUE(budget.take(4000, 4000));
  // 4000 are held, and 10000 less the reserve of 3000 leaves 7000 for large bodies: 7001 would
  // pass that, while the 500 and 2500 below reach it exactly.
  EXPECT_FALSE(budget.take(3001, 5000)) << "large bodies leave the reserve";
  EXPECT_TRUE(budget.take(500, 5000)) << "a part of a large body";
  EXPECT_TRUE(budget.take(2500, 5000));
  EXPECT_FALSE(budget.burst_ended());
  // These three fill the reserve, taking the held sum from 7000 to 10000, which is why even one
  // more byte is refused.
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(budget.take(1000, 1000));
  EXPECT_FALSE(budget.take(1, 1)) << "nothing left at all";
  budget.give_back(4000, 4000);
  budget.give_back(3000, 5000);
  for (int i = 0; i < 3; ++i) budget.give_back(1000, 1000);
  EXPECT_EQ(budget.held(), 0u);
  EXPECT_TRUE(budget.burst_ended());
  EXPECT_FALSE(budget.burst_ended()) << "told once";
  EXPECT_TRUE(budget.take(1000, 1000));
  budget.give_back(1000, 1000);
  EXPECT_FALSE(budget.burst_ended()) << "small bodies make no burst";
}

}  // namespace
}  // namespace ai_service_server_base::server
