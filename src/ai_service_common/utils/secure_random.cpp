#include "ai_service_common/utils/secure_random.h"

#include <sys/random.h>

#include <cerrno>
#include <stdexcept>
#include <system_error>

namespace ai_service_common::utils {
namespace {

std::uint32_t random_word() {
  std::uint32_t word = 0;
  auto* out = reinterpret_cast<unsigned char*>(&word);
  std::size_t filled = 0;
  while (filled < sizeof word) {
    const ssize_t got = ::getrandom(out + filled, sizeof word - filled, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      throw std::system_error(errno, std::generic_category(), "getrandom");
    }
    filled += static_cast<std::size_t>(got);
  }
  return word;
}

}  // namespace

std::uint32_t secure_random_below(std::uint32_t bound) {
  if (bound == 0) throw std::invalid_argument("secure_random_below: bound must be greater than 0");
  // Words at or above the largest multiple of `bound` are drawn again, so that every
  // remainder is equally likely.
  const std::uint32_t limit = UINT32_MAX - UINT32_MAX % bound;
  for (;;) {
    const std::uint32_t word = random_word();
    if (word < limit) return word % bound;
  }
}

}  // namespace ai_service_common::utils
