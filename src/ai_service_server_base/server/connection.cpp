/*
 * Buffers what one client socket delivers and counts request bodies against the limits of a
 * BodyBudget. Unconsumed bytes lie in data_ from begin_ to end_: receive() appends there, and
 * consume() drops a served request but keeps what follows it. A body's share is taken by
 * reserve_body(), may rise through grow_body_share(), and goes back on consume() or on
 * destruction, which also closes the descriptor.
 */
#include "ai_service_server_base/server/connection.h"

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace ai_service_server_base::server {
namespace {

// The first buffer of a connection: a request of the API's usual size fits in it whole.
constexpr std::size_t kInitialCapacity = 8 * 1024;
// A buffer larger than this (one sized for a large body) is let go once its request is served.
constexpr std::size_t kKeptCapacity = 64 * 1024;
// The least free room one read asks for.
constexpr std::size_t kMinRead = 2 * 1024;

}  // namespace

// Subtracts instead of adding, so a huge `bytes` cannot wrap round: with limit 100 and 70 used, 40
// is refused because 70 > 60. A failed exchange reloads `used`, and the check runs again.
bool BodyBudget::add_within(std::atomic<std::size_t>& counter, std::size_t limit, std::size_t bytes) noexcept {
  std::size_t used = counter.load(std::memory_order_relaxed);
  do {
    if (bytes > limit || used > limit - bytes) return false;
  } while (!counter.compare_exchange_weak(used, used + bytes, std::memory_order_relaxed));
  return true;
}

bool BodyBudget::take(std::size_t bytes, std::size_t announced) noexcept {
  if (announced <= small_body_bytes_) return add_within(held_, limit_, bytes);
  // Large bodies count in both counters; when the total refuses, the large share just added is
  // taken back.
  if (!add_within(large_held_, large_limit_, bytes)) return false;
  if (!add_within(held_, limit_, bytes)) {
    large_held_.fetch_sub(bytes, std::memory_order_relaxed);
    return false;
  }
  large_taken_.store(true, std::memory_order_relaxed);
  return true;
}

void BodyBudget::give_back(std::size_t bytes, std::size_t announced) noexcept {
  if (announced > small_body_bytes_) large_held_.fetch_sub(bytes, std::memory_order_relaxed);
  held_.fetch_sub(bytes, std::memory_order_relaxed);
}

bool BodyBudget::burst_ended() noexcept {
  if (!large_taken_.load(std::memory_order_relaxed) || held() != 0) return false;
  // The exchange lets only one of several concurrent callers see true for a burst.
  return large_taken_.exchange(false, std::memory_order_relaxed);
}

Connection::~Connection() {
  release_reservation();
  ::close(fd);
}

bool Connection::reserve_body(BodyBudget& budget, std::size_t announced, std::size_t bytes) noexcept {
  bytes = std::min(bytes, announced);
  // Taken before the old share is released, so a refusal leaves the earlier reservation as it was.
  if (!budget.take(bytes, announced)) return false;
  release_reservation();
  budget_ = &budget;
  announced_ = announced;
  reserved_ = bytes;
  return true;
}

bool Connection::grow_body_share(std::size_t bytes) noexcept {
  bytes = std::min(bytes, announced_);
  if (bytes <= reserved_) return true;
  if (budget_ == nullptr || !budget_->take(bytes - reserved_, announced_)) return false;
  reserved_ = bytes;
  return true;
}

void Connection::release_reservation() noexcept {
  // Must pass the same announced size as take(), which decides whether the large counter is
  // lowered too.
  if (budget_ != nullptr) budget_->give_back(reserved_, announced_);
  budget_ = nullptr;
  announced_ = 0;
  reserved_ = 0;
}

void Connection::consume(std::size_t count) noexcept {
  begin_ += std::min(count, pending());
  if (begin_ == end_) begin_ = end_ = 0;
  release_reservation();
  head_scanned = 0;
  request_bytes = 0;
  continue_sent = false;
  if (capacity_ > kKeptCapacity) release_buffer();
}

void Connection::release_buffer() noexcept {
  if (pending() != 0) return;
  data_.reset();
  capacity_ = begin_ = end_ = 0;
}

void Connection::make_room(std::size_t room, bool exact) {
  if (capacity_ - end_ >= room) return;
  const std::size_t held = pending();
  if (capacity_ - held >= room && begin_ > 0) {
    // Example: capacity 8192, begin 6000, end 7000, room 2048. Only 1192 bytes are free at the
    // end, but 7192 in all, so the 1000 held bytes move to the front. The ranges may overlap,
    // hence memmove.
    std::memmove(data_.get(), data_.get() + begin_, held);
  } else {
    const std::size_t wanted = exact ? held + room : std::max({capacity_ * 2, held + room, kInitialCapacity});
    auto grown = std::make_unique_for_overwrite<char[]>(wanted);
    if (held > 0) std::memcpy(grown.get(), data_.get() + begin_, held);
    data_ = std::move(grown);
    capacity_ = wanted;
  }
  begin_ = 0;
  end_ = held;
}

std::size_t Connection::receive(std::size_t limit, std::size_t expected, bool& closed) {
  std::size_t total = 0;
  while (total < limit) {
    std::size_t want = limit - total;
    if (expected > 0) {
      // The rest of a request whose size is known: its whole buffer at once (the body's share
      // of the budget is taken), and nothing of the request after it.
      if (pending() >= expected) break;
      want = std::min(want, expected - pending());
      make_room(expected - pending(), true);
    } else {
      make_room(kMinRead, false);
    }
    want = std::min(want, capacity_ - end_);
    const ssize_t got = ::recv(fd, data_.get() + end_, want, 0);
    if (got > 0) {
      end_ += static_cast<std::size_t>(got);
      total += static_cast<std::size_t>(got);
      if (static_cast<std::size_t>(got) < want) break;  // the socket is drained
      continue;
    }
    if (got < 0 && errno == EINTR) continue;
    // `want` is above 0 here, so 0 bytes means the peer has finished sending; EAGAIN only means
    // nothing has arrived yet.
    if (got == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) closed = true;
    break;
  }
  return total;
}

}  // namespace ai_service_server_base::server
