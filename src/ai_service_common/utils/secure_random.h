// Random numbers from the operating system's cryptographically secure source, for values
// that must not be predictable or shared between processes (retry jitter).
//
// Thread safety: safe from any thread; keeps no state.
#pragma once

#include <cstdint>

namespace ai_service_common::utils {

// A whole number drawn uniformly from [0, bound). `bound` must be greater than 0. Throws
// std::system_error when the system source fails.
std::uint32_t secure_random_below(std::uint32_t bound);

}  // namespace ai_service_common::utils
