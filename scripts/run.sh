#!/usr/bin/env bash
# Builds the service and starts it in the foreground. By default it serves the Rovozo
# frontend on 127.0.0.1:7200 with its folders under .run/ in the checkout, which needs no
# inference server and no client application; its log files go to .run/system/logs/.
# Arguments are the service's own options and come after those defaults, so each one given
# replaces only the default of the same option (./scripts/run.sh --port 7201).
# Ctrl-C (or SIGTERM to its process) stops the service.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/setup.sh

cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DAI_SERVICE_BUILD_TESTS=OFF >/dev/null
cmake --build build/release --target ai_service -j"$(nproc)"

mkdir -p .run
# The service takes the last value of an option given twice.
exec build/release/src/ai_service --service_frontend Rovozo \
  --service_root_dir "$PWD/.run/root" --service_system_dir "$PWD/.run/system" \
  --service_volume_dir "$PWD/.run/volume" --database_path "$PWD/.run/ai_service.db" \
  --socket_type ip --host 127.0.0.1 --port 7200 "$@"
