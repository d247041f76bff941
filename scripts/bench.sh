#!/usr/bin/env bash
# Builds the benchmarks with optimisation (build/release, no tests) and runs them. Extra
# arguments go to every benchmark program (e.g. --benchmark_filter=Queue).
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/setup.sh

cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DAI_SERVICE_BUILD_BENCH=ON -DAI_SERVICE_BUILD_TESTS=OFF >/dev/null
cmake --build build/release -j"$(nproc)"
for program in build/release/bench/*_bench; do
  "$program" "$@"
done
