#!/usr/bin/env bash
# Builds the service and starts it. Without arguments it serves the Rovozo frontend on
# 127.0.0.1:7200 with its folders under .run/ in the checkout, which needs no inference
# server and no client application. Any arguments replace those defaults.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/setup.sh

cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DAI_SERVICE_BUILD_TESTS=OFF >/dev/null
cmake --build build/release --target ai_service -j"$(nproc)"

if (($# == 0)); then
  mkdir -p .run
  set -- --service_frontend Rovozo \
    --service_root_dir "$PWD/.run/root" --service_system_dir "$PWD/.run/system" \
    --service_volume_dir "$PWD/.run/volume" --database_path "$PWD/.run/ai_service.db" \
    --socket_type ip --host 127.0.0.1 --port 7200
fi
exec build/release/src/ai_service "$@"
