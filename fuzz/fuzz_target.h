// The entry point every fuzz target defines: one call per input, which must return 0 and
// must neither crash nor let an unexpected exception out. The same target links either
// libFuzzer (scripts/fuzz.sh: coverage-guided fuzzing under clang) or replay_driver.cpp
// (the GCC sanitizer build: the seed corpus replayed, then bounded random mutations of it).
//
// A target catches only the errors its reader documents for bad input; anything else that
// escapes ends the run, which is the fault being looked for.
//
// Thread safety: the engines call the target from one thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace ai_service::fuzz {

inline std::string_view as_text(const std::uint8_t* data, std::size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

}  // namespace ai_service::fuzz
