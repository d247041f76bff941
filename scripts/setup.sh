#!/usr/bin/env bash
# Installs the Debian packages the project builds, tests and benchmarks with.
# Each package is checked with dpkg first; apt-get runs only when something is missing,
# so a warm machine returns at once.
set -euo pipefail

packages=(
  g++ cmake ninja-build pkg-config mold
  nlohmann-json3-dev libcpp-httplib-dev libssl-dev libsqlite3-dev libfmt-dev
  zlib1g-dev libarchive-dev libuchardet-dev libstb-dev uuid-dev libicu-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  sqlite3 curl wrk nginx-light
  # clang 14 and its libFuzzer and sanitizer runtimes, for scripts/fuzz.sh
  clang-14 libclang-rt-14-dev
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if ((${#missing[@]})); then
  echo "setup: installing ${missing[*]}"
  sudo_cmd=()
  if [[ $(id -u) -ne 0 ]]; then sudo_cmd=(sudo); fi
  export DEBIAN_FRONTEND=noninteractive
  "${sudo_cmd[@]}" apt-get update -q
  "${sudo_cmd[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
fi
