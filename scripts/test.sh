#!/usr/bin/env bash
# Builds and runs every test: the whole suite under AddressSanitizer and
# UndefinedBehaviorSanitizer, then the concurrency tests (test names containing
# "Concurrency") again under ThreadSanitizer. Installs missing packages first.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/setup.sh

jobs=$(nproc)
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
export TSAN_OPTIONS=${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1}

cmake -S . -B build/tsan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DAI_SERVICE_SANITIZE=thread >/dev/null
cmake --build build/tsan -j"$jobs"
ctest --test-dir build/tsan -R Concurrency --output-on-failure -j"$jobs" --no-tests=ignore

cmake -S . -B build/asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DAI_SERVICE_SANITIZE=address,undefined >/dev/null
cmake --build build/asan -j"$jobs"
ctest --test-dir build/asan --output-on-failure -j"$jobs"
