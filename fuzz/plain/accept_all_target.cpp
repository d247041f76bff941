// A fuzz target that accepts every input, for running the replay driver on its own in a
// build without sanitizers (fuzz/CMakeLists.txt).
#include "fuzz/fuzz_target.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t*, std::size_t) { return 0; }
