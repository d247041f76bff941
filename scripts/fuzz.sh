#!/usr/bin/env bash
# Coverage-guided fuzzing: builds the fuzz targets of fuzz/ with clang 14 and libFuzzer under
# AddressSanitizer and UndefinedBehaviorSanitizer (build/fuzz, its own build folder), then
# runs each target for the given number of seconds (default 60), starting from its seed
# corpus in fuzz/corpus/<name>/. New inputs that libFuzzer finds go to
# build/fuzz/corpus/<name>/, failing inputs to build/fuzz/artifacts/. The source tree's seed
# corpora are never written.
#
#   ./scripts/fuzz.sh [seconds] [target names...]
#
# CI does not run this: scripts/test.sh replays and mutates the same seeds under the GCC
# sanitizer build (CTest label "fuzz"), which is cheaper but not coverage guided.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/setup.sh

seconds=${1:-60}
shift || true
# Absolute paths: the targets work in a scratch folder of their own, which becomes the working folder.
build=$PWD/build/fuzz

cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_CXX_COMPILER=clang++-14 \
  -DCMAKE_CXX_FLAGS="-include $PWD/fuzz/support/source_location_compat.h" \
  -DAI_SERVICE_SANITIZE=fuzzer-no-link,address,undefined -DAI_SERVICE_LIBFUZZER=ON >/dev/null
cmake --build "$build" --target fuzz_targets -j"$(nproc)"

if (($#)); then
  targets=("$@")
else
  targets=()
  for source in fuzz/*_fuzz.cpp; do
    name=$(basename "$source" .cpp)
    targets+=("${name%_fuzz}")
  done
fi

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
mkdir -p "$build/artifacts"
failed=()
for target in "${targets[@]}"; do
  echo "fuzz: $target for ${seconds}s"
  mkdir -p "$build/corpus/$target"
  if ! "$build/fuzz/${target}_fuzz" -max_total_time="$seconds" -timeout=20 -rss_limit_mb=4096 \
      -print_final_stats=1 -artifact_prefix="$build/artifacts/${target}-" \
      "$build/corpus/$target" "$PWD/fuzz/corpus/$target"; then
    failed+=("$target")
  fi
done

if ((${#failed[@]})); then
  echo "fuzz: failures in ${failed[*]} (inputs in $build/artifacts/)" >&2
  exit 1
fi
echo "fuzz: every target ran ${seconds}s without a failure"
