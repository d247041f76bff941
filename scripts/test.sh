#!/usr/bin/env bash
# Builds and runs every test: the concurrency tests and the HTTP transport's tests (those that
# tests/thread_sanitizer_tests.txt names) under ThreadSanitizer, the whole suite under
# AddressSanitizer and UndefinedBehaviorSanitizer (a build that also compiles every benchmark),
# then every fuzz target under libFuzzer (clang, ASan + UBSan) for a short time. Installs
# missing packages first.
# Prints how long each phase took (wall and CPU time) as it ends, and the total at the end.
#
#   ./scripts/test.sh            (no arguments; FUZZ_SECONDS sets the seconds per fuzz target)
set -euo pipefail
cd "$(dirname "$0")/.."

usage() {
  echo "usage: ./scripts/test.sh"
  echo "Builds and runs every test: concurrency and HTTP transport tests under ThreadSanitizer, the"
  echo "whole suite under AddressSanitizer + UndefinedBehaviorSanitizer (benchmarks built too), then"
  echo "each fuzz target for FUZZ_SECONDS (default 10)."
}
case ${1:-} in
  "") ;;
  -h | --help) usage; exit 0 ;;
  *) echo "test.sh: unknown argument: $1" >&2; usage >&2; exit 2 ;;
esac
source scripts/phases.sh

run_phase setup ./scripts/setup.sh

jobs=$(nproc)
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
export TSAN_OPTIONS=${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1}
# Tests spend much of their time waiting on sockets and child processes, so ctest runs more
# of them at once than there are cores.
test_jobs=$((jobs * 2))
# Line tables only: sanitizer reports keep their functions, files and lines, and the build
# is about an eighth faster than with full debug information. A debugging session wants a
# build folder of its own configured with -g.
debug_info=-DCMAKE_CXX_FLAGS_DEBUG=-g1
# These builds start from empty folders: the libraries compile in batches, which halves their
# build time (a working build folder compiles file by file, the faster way to rebuild one file).
unity_libs=-DAI_SERVICE_UNITY_LIBS=ON

# ThreadSanitizer: only the test files that hold the tests it runs are built (and the service
# and the fake programs, which the end-to-end tests among them start).
tsan_tests=$(grep -E '^[^#]' tests/thread_sanitizer_tests.txt | paste -sd'|')
run_phase "tsan configure" cmake -S . -B build/tsan -G Ninja -DCMAKE_BUILD_TYPE=Debug \
  -DAI_SERVICE_SANITIZE=thread -DAI_SERVICE_CONCURRENCY_TESTS_ONLY=ON "$debug_info" "$unity_libs"
run_phase "tsan build" cmake --build build/tsan -j"$jobs"
run_phase "tsan tests" ctest --test-dir build/tsan -R "$tsan_tests" --output-on-failure \
  -j"$test_jobs" --no-tests=error


# The whole suite under ASan + UBSan.
# The benchmarks are built here too, so that none stops compiling unseen; only the plain-text
# scaling check among them runs (a test of its own).
run_phase "asan configure" cmake -S . -B build/asan -G Ninja -DCMAKE_BUILD_TYPE=Debug \
  -DAI_SERVICE_SANITIZE=address,undefined -DAI_SERVICE_BUILD_BENCH=ON "$debug_info" "$unity_libs"
run_phase "asan build" cmake --build build/asan -j"$jobs"
run_phase "asan tests" ctest --test-dir build/asan --output-on-failure -j"$test_jobs"

# Coverage-guided fuzzing of every reader of outside bytes, a few seconds per target. The
# targets are built unoptimised: that saves more build time than the few seconds of fuzzing
# lose in inputs tried.
run_phase "fuzz build" env FUZZ_OPTIMIZE=-O0 ./scripts/fuzz.sh --build-only
run_phase "fuzz run" ./scripts/fuzz.sh --run-only "${FUZZ_SECONDS:-10}"

print_total
