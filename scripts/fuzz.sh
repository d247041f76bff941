#!/usr/bin/env bash
# Coverage-guided fuzzing: builds the fuzz targets of fuzz/ with clang 14 and libFuzzer under
# AddressSanitizer and UndefinedBehaviorSanitizer (build/fuzz, its own build folder), then
# runs each target for the given number of seconds (default 60), starting from its seed
# corpus in fuzz/corpus/<name>/. The targets run side by side, one per core. New inputs that
# libFuzzer finds go to build/fuzz/corpus/<name>/, failing inputs to build/fuzz/artifacts/,
# and each target's output to build/fuzz/logs/<name>.log (printed when the target fails). The
# source tree's seed corpora are never written.
#
#   ./scripts/fuzz.sh [--build-only | --run-only] [seconds] [target names...]
#
# scripts/test.sh (and so CI) builds once with --build-only, then runs every target for a
# short time with --run-only. The build is the one fuzzers usually use: -O1 with line
# tables, assertions on. FUZZ_OPTIMIZE sets another optimisation flag: test.sh builds with
# -O0, which compiles in 40% less time and runs about a seventh as many inputs a second,
# enough for its few seconds per target.
set -euo pipefail
cd "$(dirname "$0")/.."

usage() {
  echo "usage: ./scripts/fuzz.sh [--build-only | --run-only] [seconds] [target names...]"
  echo "Builds the fuzz targets (build/fuzz) and runs each for the given seconds (default 60)."
  echo "FUZZ_OPTIMIZE sets the optimisation flag of the build (default -O1)."
  local names=()
  for source in fuzz/*_fuzz.cpp; do
    [[ -e $source ]] || continue
    name=$(basename "$source" .cpp)
    names+=("${name%_fuzz}")
  done
  echo "Targets: ${names[*]}"
}

build_step=1
run_step=1
case ${1:-} in
  -h | --help) usage; exit 0 ;;
  --build-only) run_step=0; shift ;;
  --run-only) build_step=0; shift ;;
  -*) echo "fuzz.sh: unknown option: $1" >&2; usage >&2; exit 2 ;;
esac
seconds=${1:-60}
shift || true
if ! [[ $seconds =~ ^[0-9]+$ ]]; then
  echo "fuzz.sh: seconds must be a whole number, not: $seconds" >&2
  usage >&2
  exit 2
fi
# Absolute paths: the targets work in a scratch folder of their own, which becomes the working folder.
build=$PWD/build/fuzz

if ((build_step)); then
  ./scripts/setup.sh
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug \
    -DCMAKE_CXX_COMPILER=clang++-14 \
    -DCMAKE_CXX_FLAGS="-include $PWD/fuzz/support/source_location_compat.h" \
    -DCMAKE_CXX_FLAGS_DEBUG="${FUZZ_OPTIMIZE:--O1} -gline-tables-only" -DAI_SERVICE_UNITY_LIBS=ON \
    -DAI_SERVICE_SANITIZE=fuzzer-no-link,address,undefined -DAI_SERVICE_LIBFUZZER=ON >/dev/null
  cmake --build "$build" --target fuzz_targets -j"$(nproc)"
fi
((run_step)) || exit 0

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
mkdir -p "$build/artifacts" "$build/logs"

# Runs one target; its output goes to its log file.
fuzz_one() {
  local target=$1
  mkdir -p "$build/corpus/$target"
  "$build/fuzz/${target}_fuzz" -max_total_time="$seconds" -timeout=20 -rss_limit_mb=2048 \
    -print_final_stats=1 -artifact_prefix="$build/artifacts/${target}-" \
    "$build/corpus/$target" "$PWD/fuzz/corpus/$target" >"$build/logs/$target.log" 2>&1
}

echo "fuzz: ${#targets[@]} targets for ${seconds}s each, $(nproc) at a time"
failed=()
running=()
for target in "${targets[@]}"; do
  # At most one target per core: wait for the oldest before starting another.
  if ((${#running[@]} >= $(nproc))); then
    oldest=${running[0]}
    running=("${running[@]:1}")
    wait "${oldest%%:*}" || failed+=("${oldest#*:}")
  fi
  fuzz_one "$target" &
  running+=("$!:$target")
done
for entry in "${running[@]}"; do
  wait "${entry%%:*}" || failed+=("${entry#*:}")
done

for target in "${targets[@]}"; do
  echo "fuzz: $target: $(grep -E '^stat::number_of_executed_units' "$build/logs/$target.log" | awk '{print $2}') runs"
done
if ((${#failed[@]})); then
  for target in "${failed[@]}"; do
    echo "---- fuzz: $target failed; its output:" >&2
    tail -n 60 "$build/logs/$target.log" >&2
  done
  echo "fuzz: failures in ${failed[*]} (inputs in $build/artifacts/)" >&2
  exit 1
fi
echo "fuzz: every target ran ${seconds}s without a failure"
