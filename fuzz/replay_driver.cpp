// The engine of the fuzz targets in the GCC sanitizer build (scripts/test.sh): it is not
// coverage guided. It replays every file of a seed corpus, then feeds random mutations of
// those seeds (bit flips, byte changes, inserted and deleted ranges, repeated ranges that
// deepen nesting, splices of two seeds, tokens of JSON, dotenv and HTTP) for a bounded time
// and run count, from a fixed seed so that a run can be repeated. Coverage-guided fuzzing is
// scripts/fuzz.sh, which links the same targets with libFuzzer under clang.
//
//   <target> <corpus folder> [--seconds=S] [--runs=N] [--seed=N]
//
// When an input makes the target fail (a sanitizer report, an escaped exception), the input
// is written to "fuzz-failure-<target>" in the working folder before the process ends, for
// replaying with `<target> <that file>`; a path to a file instead of a folder replays that
// one file only.
#include "fuzz/fuzz_target.h"


#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <random>
#include <string>
#include <string_view>
#include <vector>

// Provided by a sanitizer runtime only. Declared weak, so that a build without sanitizers
// links too and the address is null there: its failures are escaped exceptions and signals,
// which the terminate handler below covers.
extern "C" void __sanitizer_set_death_callback(void (*callback)(void)) __attribute__((weak));

namespace {

using Bytes = std::vector<std::uint8_t>;

// The input being run and where to keep it when the run fails. Plain globals: the failure
// hooks below run when nothing else can be relied on.
const Bytes* g_current = nullptr;
std::string g_failure_path;

void keep_current_input() {
  if (g_current == nullptr || g_failure_path.empty()) return;
  if (std::FILE* out = std::fopen(g_failure_path.c_str(), "wb")) {
    std::fwrite(g_current->data(), 1, g_current->size(), out);
    std::fclose(out);
    std::fprintf(stderr, "fuzz: the failing input (%zu bytes) is in %s\n", g_current->size(), g_failure_path.c_str());
  }
}

void run_one(const Bytes& input) {
  g_current = &input;
  LLVMFuzzerTestOneInput(input.data(), input.size());
  g_current = nullptr;
}

Bytes read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

constexpr std::size_t kMaxInput = 64 * 1024;
constexpr std::size_t kMaxPool = 512;

constexpr std::array<std::string_view, 28> kTokens = {
    "{",       "}",       "[",    "]",    "\"",    ",",
    ":",       "null",    "true", "-0",   "1e999", "18446744073709551616",
    "\\u0000", "\\ud800", "\\",   "\xff", "\xc3(", "\xed\xa0\x80",
    "${",      ":-",      "--",   "=",    "\n",    "\r\n",
    "#",       "'",       "\0",   "../"};

class Mutator {
 public:
  explicit Mutator(std::uint64_t seed) : random_(seed) {}

  std::size_t below(std::size_t n) {
    return n == 0 ? 0 : std::uniform_int_distribution<std::size_t>(0, n - 1)(random_);
  }

  Bytes mutate(const std::vector<Bytes>& pool) {
    Bytes data = pool[below(pool.size())];
    const std::size_t steps = 1 + below(4);
    for (std::size_t i = 0; i < steps; ++i) step(data, pool);
    if (data.size() > kMaxInput) data.resize(kMaxInput);
    return data;
  }

 private:
  void step(Bytes& data, const std::vector<Bytes>& pool) {
    const std::size_t at = below(data.size() + 1);
    switch (below(8)) {
      case 0:  // flip a bit
        if (!data.empty()) data[below(data.size())] ^= static_cast<std::uint8_t>(1u << below(8));
        break;
      case 1:  // any byte
        if (!data.empty()) data[below(data.size())] = static_cast<std::uint8_t>(below(256));
        break;
      case 2: {  // insert random bytes
        const std::size_t count = 1 + below(8);
        for (std::size_t i = 0; i < count; ++i) data.insert(data.begin() + at, static_cast<std::uint8_t>(below(256)));
        break;
      }
      case 3:  // delete a range
        if (at < data.size())
          data.erase(data.begin() + at, data.begin() + at + 1 + below(std::min<std::size_t>(16, data.size() - at)));
        break;
      case 4: {  // repeat a range, which deepens nesting when it holds an opening bracket
        if (at >= data.size()) break;
        const std::size_t length = 1 + below(std::min<std::size_t>(32, data.size() - at));
        const Bytes range(data.begin() + at, data.begin() + at + length);
        const std::size_t copies = 1 + below(64);
        for (std::size_t i = 0; i < copies && data.size() < kMaxInput; ++i)
          data.insert(data.begin() + at, range.begin(), range.end());
        break;
      }
      case 5: {  // splice in part of another seed
        const Bytes& other = pool[below(pool.size())];
        if (other.empty()) break;
        const std::size_t from = below(other.size());
        const std::size_t length = 1 + below(other.size() - from);
        data.insert(data.begin() + at, other.begin() + from, other.begin() + from + length);
        break;
      }
      case 6: {  // a token of the formats the targets read
        const std::string_view token = kTokens[below(kTokens.size())];
        data.insert(data.begin() + at, token.begin(), token.end());
        break;
      }
      default:  // cut the end
        data.resize(at);
        break;
    }
  }

  std::mt19937_64 random_;
};

std::size_t option_value(std::string_view arg, std::string_view name, std::size_t fallback) {
  if (arg.substr(0, name.size()) != name) return fallback;
  return static_cast<std::size_t>(std::strtoull(std::string(arg.substr(name.size())).c_str(), nullptr, 10));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::cerr << "usage: " << argv[0] << " <corpus folder | input file> [--seconds=S] [--runs=N] [--seed=N]\n";
    return 2;
  }
  const std::filesystem::path corpus = argv[1];
  std::size_t seconds = 2;
  std::size_t max_runs = 1'000'000;
  std::size_t seed = 1;
  for (int i = 2; i < argc; ++i) {
    seconds = option_value(argv[i], "--seconds=", seconds);
    max_runs = option_value(argv[i], "--runs=", max_runs);
    seed = option_value(argv[i], "--seed=", seed);
  }

  // Absolute: a target may change the working folder.
  g_failure_path =
      (std::filesystem::current_path() / ("fuzz-failure-" + std::filesystem::path(argv[0]).filename().string()))
          .string();
  if (__sanitizer_set_death_callback != nullptr) __sanitizer_set_death_callback(keep_current_input);
  std::set_terminate([] {
    keep_current_input();
    std::abort();
  });

  if (std::filesystem::is_regular_file(corpus)) {
    run_one(read_file(corpus));
    std::cout << "fuzz: replayed " << corpus << "\n";
    return 0;
  }

  if (!std::filesystem::is_directory(corpus)) {
    std::cerr << "fuzz: no corpus folder " << corpus << "\n";
    return 2;
  }
  std::vector<Bytes> pool;
  std::vector<std::filesystem::path> seeds;
  for (const auto& entry : std::filesystem::directory_iterator(corpus)) {
    if (entry.is_regular_file()) seeds.push_back(entry.path());
  }
  std::sort(seeds.begin(), seeds.end());
  for (const auto& path : seeds) pool.push_back(read_file(path));
  if (pool.empty()) {
    std::cerr << "fuzz: no seed in " << corpus << "\n";
    return 2;
  }
  for (const Bytes& input : pool) run_one(input);

  // Mutated inputs join the pool now and then, so that changes build on each other.
  Mutator mutator(seed);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  std::size_t runs = 0;
  while (runs < max_runs && std::chrono::steady_clock::now() < deadline) {
    Bytes input = mutator.mutate(pool);
    run_one(input);
    ++runs;
    if (mutator.below(8) == 0) {
      if (pool.size() < kMaxPool) {
        pool.push_back(std::move(input));
      } else {
        pool[seeds.size() + mutator.below(kMaxPool - seeds.size())] = std::move(input);
      }
    }
  }
  std::cout << "fuzz: " << seeds.size() << " seeds and " << runs << " mutated inputs (seed " << seed << ") passed\n";
  return 0;
}
