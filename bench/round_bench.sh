#!/usr/bin/env bash
# The cost of a scheduler round: builds the service, the fake inference server and the
# round_cost program optimised in build/release, then runs round_cost, which starts the
# service with instant fake peers for 16, 64 and 256 files of each kind and prints files per
# second, the service's CPU time per file, its resident memory while busy, and (strace) the
# state files it replaced and the fsyncs it made per file. Not run by CI.
#
#   ./bench/round_bench.sh [round_cost arguments, e.g. --kinds plain_text --counts 16,256]
#
# ROUND_BENCH_STRACE=0 leaves out the strace pass (and the state-file and fsync counts).
# On a shared machine, pin the measurement: `taskset -c 0-1 ./bench/round_bench.sh`.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/setup.sh

build=build/release
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DAI_SERVICE_BUILD_BENCH=ON -DAI_SERVICE_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" --target ai_service fake_inference_server round_cost -j"$(nproc)"

strace=(--strace)
if [[ ${ROUND_BENCH_STRACE:-1} == 0 ]]; then strace=(); fi
"$build/bench/round_cost" --binary "$build/src/ai_service" --fakes "$build/tests" "${strace[@]}" "$@"
