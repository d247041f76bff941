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
// The least free room one read asks for.
constexpr std::size_t kMinRead = 2 * 1024;

}  // namespace

Connection::~Connection() {
  release_reservation();
  ::close(fd);
}

bool Connection::reserve_body(std::atomic<std::size_t>& budget, std::size_t limit, std::size_t bytes) noexcept {
  std::size_t used = budget.load(std::memory_order_relaxed);
  do {
    if (bytes > limit || used > limit - bytes) return false;
  } while (!budget.compare_exchange_weak(used, used + bytes, std::memory_order_relaxed));
  release_reservation();
  budget_ = &budget;
  reserved_ = bytes;
  return true;
}

void Connection::release_reservation() noexcept {
  if (budget_ != nullptr) budget_->fetch_sub(reserved_, std::memory_order_relaxed);
  budget_ = nullptr;
  reserved_ = 0;
}

void Connection::consume(std::size_t count) noexcept {
  begin_ += std::min(count, pending());
  if (begin_ == end_) begin_ = end_ = 0;
  release_reservation();
  head_scanned = 0;
  request_bytes = 0;
  continue_sent = false;
}

void Connection::release_buffer() noexcept {
  if (pending() != 0) return;
  data_.reset();
  capacity_ = begin_ = end_ = 0;
}

void Connection::make_room(std::size_t room) {
  if (capacity_ - end_ >= room) return;
  const std::size_t held = pending();
  if (capacity_ - held >= room && begin_ > 0) {
    std::memmove(data_.get(), data_.get() + begin_, held);
  } else {
    const std::size_t wanted = std::max({capacity_ * 2, held + room, kInitialCapacity});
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
    // Room for the rest of a request whose size is known, else at least a read's worth; the
    // buffer doubles at most, so a length announced by a client that never sends its body costs
    // no more than what it sent.
    std::size_t room = kMinRead;
    if (expected > pending()) room = std::min(std::max(expected - pending(), kMinRead), std::max(pending(), kInitialCapacity));
    make_room(room);
    const std::size_t want = std::min(capacity_ - end_, limit - total);
    const ssize_t got = ::recv(fd, data_.get() + end_, want, 0);
    if (got > 0) {
      end_ += static_cast<std::size_t>(got);
      total += static_cast<std::size_t>(got);
      if (static_cast<std::size_t>(got) < want) break;  // the socket is drained
      continue;
    }
    if (got < 0 && errno == EINTR) continue;
    if (got == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) closed = true;
    break;
  }
  return total;
}

}  // namespace ai_service_server_base::server
