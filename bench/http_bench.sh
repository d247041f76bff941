#!/usr/bin/env bash
# HTTP load benchmark of the service against nginx serving the same bytes.
#
# Builds the service (build/release), starts it on a free loopback port with its folders in
# a temporary folder, queues 64 files, and loads GET "/version" and GET "/file-indexing"
# with wrk. In the same run nginx serves the service's own reply bodies of those two routes
# as static files on another loopback port and gets the same load. Prints both request
# rates and their ratio, the service's CPU time per request (user and system), its resident
# memory when idle, under load (peak) and after it, and its CPU time while idle before and
# after the load.
#
#   ./bench/http_bench.sh                        # 5 s per load, 4 wrk threads, 64 connections
#   DURATION=10 THREADS=2 CONNECTIONS=32 ./bench/http_bench.sh
#
# Targets: at least half of nginx's request rate, idle memory under 20 MB, no CPU use while
# idle. The figures depend on the machine and on what else runs on it.
set -euo pipefail
cd "$(dirname "$0")/.."

DURATION=${DURATION:-5}
THREADS=${THREADS:-4}
CONNECTIONS=${CONNECTIONS:-64}
IDLE_SECONDS=${IDLE_SECONDS:-3}
QUEUED_FILES=64

./scripts/setup.sh
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DAI_SERVICE_BUILD_BENCH=ON -DAI_SERVICE_BUILD_TESTS=OFF >/dev/null
cmake --build build/release --target ai_service -j"$(nproc)" >/dev/null
binary=$PWD/build/release/src/ai_service

work=$(mktemp -d)
service_pid=""
nginx_pid=""
cleanup() {
  if [[ -n $service_pid ]]; then kill "$service_pid" 2>/dev/null || true; wait "$service_pid" 2>/dev/null || true; fi
  if [[ -n $nginx_pid ]]; then kill "$nginx_pid" 2>/dev/null || true; wait "$nginx_pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

# A loopback port on which nothing answers.
free_port() {
  local port
  for port in $(seq "$1" $(($1 + 200))); do
    if ! (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; then
      echo "$port"
      return
    fi
  done
  echo "no free port from $1" >&2
  exit 1
}

wait_until_up() {
  local url=$1 i
  for i in $(seq 1 200); do
    if curl -sf -o /dev/null "$url"; then return; fi
    sleep 0.05
  done
  echo "nothing answers at $url" >&2
  exit 1
}

rss_kib() { awk '/^VmRSS:/ {print $2}' "/proc/$1/status"; }
cpu_ticks() { awk '{print $14 + $15}' "/proc/$1/stat"; }

# Requests per second of one wrk run.
load() {
  wrk -t"$THREADS" -c"$CONNECTIONS" -d"${DURATION}s" "$1" | awk '/^Requests\/sec:/ {print $2}'
}

# --- the service -----------------------------------------------------------------------
service_port=$(free_port 17200)
"$binary" --service_frontend Rovozo \
  --service_root_dir "$work/root" --service_system_dir "$work/system" --service_volume_dir "$work/volume" \
  --database_path "$work/ai_service.db" --max_queue_size "$QUEUED_FILES" \
  --socket_type ip --host 127.0.0.1 --port "$service_port" >"$work/service.out" 2>&1 &
service_pid=$!
service=http://127.0.0.1:$service_port
wait_until_up "$service/version"

# The scheduler's first pass found the queue empty and idles now: these files stay queued.
files=$(for i in $(seq 1 "$QUEUED_FILES"); do
  printf '{"uuid":"/data/bench/file-%03d.pdf","uuid_type":"path","tasks":["document_text","document_image_ocr"]}' "$i"
  if ((i < QUEUED_FILES)); then printf ','; fi
done)
status=$(curl -s -o /dev/null -w '%{http_code}' -H 'Content-Type: application/json' \
  -d "{\"files\":[$files]}" "$service/file-indexing")
[[ $status == 202 ]] || { echo "queueing the files answered $status" >&2; exit 1; }

# --- nginx with the same reply bytes -----------------------------------------------------
mkdir -p "$work/www" "$work/nginx/logs"
curl -sf -o "$work/www/version" "$service/version"
curl -sf -o "$work/www/file-indexing" "$service/file-indexing"
chmod -R a+rX "$work"
nginx_port=$(free_port $((service_port + 1)))
cat >"$work/nginx/nginx.conf" <<EOF
worker_processes auto;
daemon off;
pid $work/nginx/nginx.pid;
error_log $work/nginx/logs/error.log;
events { worker_connections 1024; }
http {
  access_log off;
  client_body_temp_path $work/nginx/body;
  proxy_temp_path $work/nginx/proxy;
  fastcgi_temp_path $work/nginx/fastcgi;
  uwsgi_temp_path $work/nginx/uwsgi;
  scgi_temp_path $work/nginx/scgi;
  default_type application/json;
  server {
    listen 127.0.0.1:$nginx_port;
    root $work/www;
  }
}
EOF
nginx -p "$work/nginx" -c "$work/nginx/nginx.conf" 2>"$work/nginx/start.err" &
nginx_pid=$!
nginx=http://127.0.0.1:$nginx_port
wait_until_up "$nginx/version"
cmp -s <(curl -s "$service/file-indexing") "$work/www/file-indexing" ||
  { echo "nginx does not serve the service's bytes" >&2; exit 1; }

# --- idle ----------------------------------------------------------------------------------
sleep 1
idle_rss=$(rss_kib "$service_pid")
ticks_before=$(cpu_ticks "$service_pid")
sleep "$IDLE_SECONDS"
idle_ticks=$(($(cpu_ticks "$service_pid") - ticks_before))
clock_ticks=$(getconf CLK_TCK)

# --- load ----------------------------------------------------------------------------------
peak_rss=$idle_rss
sample_rss() {
  local peak=0 now
  while kill -0 "$service_pid" 2>/dev/null; do
    now=$(rss_kib "$service_pid" 2>/dev/null || echo 0)
    if ((now > peak)); then peak=$now; fi
    echo "$peak" >"$work/peak_rss"
    sleep 0.1
  done
}
sample_rss &
sampler_pid=$!

declare -A rate cpu
for route in version file-indexing; do
  ticks_before=$(cpu_ticks "$service_pid")
  rate[service_$route]=$(load "$service/$route")
  cpu[$route]=$(($(cpu_ticks "$service_pid") - ticks_before))
  rate[nginx_$route]=$(load "$nginx/$route")
done
kill "$sampler_pid" 2>/dev/null || true
wait "$sampler_pid" 2>/dev/null || true
peak_rss=$(cat "$work/peak_rss")
# Idle again once the load has gone: no thread may be left busy.
sleep 1
after_rss=$(rss_kib "$service_pid")
ticks_before=$(cpu_ticks "$service_pid")
sleep "$IDLE_SECONDS"
after_ticks=$(($(cpu_ticks "$service_pid") - ticks_before))

# --- report --------------------------------------------------------------------------------
echo
echo "wrk: $THREADS threads, $CONNECTIONS connections, ${DURATION}s per run, loopback"
printf '%-32s %14s %14s %8s %18s\n' "route (reply bytes)" "service req/s" "nginx req/s" "ratio" "service CPU/req"
for route in version file-indexing; do
  bytes=$(stat -c %s "$work/www/$route")
  awk -v r="GET /$route ($bytes B)" -v s="${rate[service_$route]}" -v n="${rate[nginx_$route]}" \
    -v t="${cpu[$route]}" -v hz="$clock_ticks" -v d="$DURATION" \
    'BEGIN { printf "%-32s %14.0f %14.0f %8.2f %15.0f us\n", r, s, n, s / n, 1e6 * t / hz / (s * d) }'
done
echo
awk -v i="$idle_rss" -v p="$peak_rss" -v a="$after_rss" 'BEGIN {
  printf "service resident memory: idle %.1f MB, under load (peak) %.1f MB, after load %.1f MB\n",
    i / 1024, p / 1024, a / 1024 }'
awk -v t="$idle_ticks" -v u="$after_ticks" -v hz="$clock_ticks" -v s="$IDLE_SECONDS" 'BEGIN {
  printf "service CPU while idle: %d ticks in %d s before the load, %d ticks in %d s after it (%d ticks/s)\n",
    t, s, u, s, hz }'
