#!/usr/bin/env bash
# Builds every benchmark with optimisation (build/release, no tests; the fake peers that some
# of them start are built with them) and runs each *_bench program. Extra arguments go to
# every one of them (e.g. --benchmark_filter=Queue). bench/round_bench.sh runs the round cost
# program, bench/http_bench.sh the HTTP load.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/setup.sh

cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DAI_SERVICE_BUILD_BENCH=ON -DAI_SERVICE_BUILD_TESTS=OFF >/dev/null
cmake --build build/release -j"$(nproc)"
for program in build/release/bench/*_bench; do
  "$program" "$@"
done
