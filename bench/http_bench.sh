#!/usr/bin/env bash
# HTTP load benchmark of the service against nginx serving the same bytes, and optionally
# against another build of the service (an older commit), all in one run.
#
# Builds the service (build/release), starts it on a free loopback port with its folders in
# a temporary folder, queues 64 files, and loads GET "/version" and GET "/file-indexing"
# with wrk at 1, 8 and 64 connections. In the same run nginx serves the service's own reply
# bodies of those two routes as static files on another loopback port and gets the same load;
# so does the service binary named by OLD_BINARY, when set, started the same way. The loads
# take turns (service, old service, nginx) for each route and connection count, so that
# each comparison is made under the same conditions. Prints the request rates, their ratio to
# nginx, each service's CPU time per request (user and system), the service's resident
# memory when idle, under load (peak) and after it, and its CPU time while idle before and
# after the load.
#
#   ./bench/http_bench.sh                        # 5 s per load, up to 4 wrk threads
#   OLD_BINARY=/path/to/old/ai_service DURATION=10 CONNECTION_COUNTS="8 64" ./bench/http_bench.sh
#
# Targets: at least half of nginx's request rate, idle memory under 20 MB, no CPU use while
# idle. The figures depend on the machine and on what else runs on it.
set -euo pipefail
cd "$(dirname "$0")/.."

DURATION=${DURATION:-5}
THREADS=${THREADS:-4}
CONNECTION_COUNTS=${CONNECTION_COUNTS:-1 8 64}
OLD_BINARY=${OLD_BINARY:-}
IDLE_SECONDS=${IDLE_SECONDS:-3}
QUEUED_FILES=64

./scripts/setup.sh
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DAI_SERVICE_BUILD_BENCH=ON -DAI_SERVICE_BUILD_TESTS=OFF >/dev/null
cmake --build build/release --target ai_service -j"${JOBS:-$(nproc)}" >/dev/null
binary=$PWD/build/release/src/ai_service

work=$(mktemp -d)
service_pid=""
old_pid=""
nginx_pid=""
cleanup() {
  if [[ -n $service_pid ]]; then kill "$service_pid" 2>/dev/null || true; wait "$service_pid" 2>/dev/null || true; fi
  if [[ -n $old_pid ]]; then kill "$old_pid" 2>/dev/null || true; wait "$old_pid" 2>/dev/null || true; fi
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

# Requests per second of one wrk run on $2 connections.
load() {
  local threads=$THREADS
  if (($2 < threads)); then threads=$2; fi
  wrk -t"$threads" -c"$2" -d"${DURATION}s" "$1" | awk '/^Requests\/sec:/ {print $2}'
}

# The scheduler's first pass found the queue empty and idles now: these files stay queued.
files=$(for i in $(seq 1 "$QUEUED_FILES"); do
  printf '{"uuid":"/data/bench/file-%03d.pdf","uuid_type":"path","tasks":["document_text","document_image_ocr"]}' "$i"
  if ((i < QUEUED_FILES)); then printf ','; fi
done)

# Starts the service binary $1 on port $2 with its folders under $work/$3, and queues the files.
start_service() {
  local folder=$work/$3
  "$1" --service_frontend Rovozo \
    --service_root_dir "$folder/root" --service_system_dir "$folder/system" --service_volume_dir "$folder/volume" \
    --database_path "$folder/ai_service.db" --max_queue_size "$QUEUED_FILES" \
    --socket_type ip --host 127.0.0.1 --port "$2" >"$work/$3.out" 2>&1 &
  started_pid=$!
  wait_until_up "http://127.0.0.1:$2/version"
  local status
  status=$(curl -s -o /dev/null -w '%{http_code}' -H 'Content-Type: application/json' \
    -d "{\"files\":[$files]}" "http://127.0.0.1:$2/file-indexing")
  [[ $status == 202 ]] || { echo "queueing the files on $1 answered $status" >&2; exit 1; }
}

# --- the services --------------------------------------------------------------------------
service_port=$(free_port 17200)
start_service "$binary" "$service_port" service
service_pid=$started_pid
service=http://127.0.0.1:$service_port
if [[ -n $OLD_BINARY ]]; then
  old_port=$(free_port $((service_port + 1)))
  start_service "$OLD_BINARY" "$old_port" old
  old_pid=$started_pid
  old=http://127.0.0.1:$old_port
fi

# --- nginx with the same reply bytes -----------------------------------------------------
mkdir -p "$work/www" "$work/nginx/logs"
curl -sf -o "$work/www/version" "$service/version"
curl -sf -o "$work/www/file-indexing" "$service/file-indexing"
chmod -R a+rX "$work"
nginx_port=$(free_port $((service_port + 2)))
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
cmp -s <(curl -s "$nginx/file-indexing") "$work/www/file-indexing" ||
  { echo "nginx does not serve the service's bytes" >&2; exit 1; }
if [[ -n $OLD_BINARY ]]; then
  cmp -s <(curl -s "$old/file-indexing") "$work/www/file-indexing" ||
    echo "note: the old service's /file-indexing reply differs from this build's" >&2
fi

# --- idle ----------------------------------------------------------------------------------
sleep 1
idle_rss=$(rss_kib "$service_pid")
ticks_before=$(cpu_ticks "$service_pid")
sleep "$IDLE_SECONDS"
idle_ticks=$(($(cpu_ticks "$service_pid") - ticks_before))
clock_ticks=$(getconf CLK_TCK)

# --- load ----------------------------------------------------------------------------------
load_before=$(cut -d' ' -f1-3 /proc/loadavg)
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
  for connections in $CONNECTION_COUNTS; do
    ticks_before=$(cpu_ticks "$service_pid")
    rate[service_${route}_$connections]=$(load "$service/$route" "$connections")
    cpu[service_${route}_$connections]=$(($(cpu_ticks "$service_pid") - ticks_before))
    if [[ -n $OLD_BINARY ]]; then
      ticks_before=$(cpu_ticks "$old_pid")
      rate[old_${route}_$connections]=$(load "$old/$route" "$connections")
      cpu[old_${route}_$connections]=$(($(cpu_ticks "$old_pid") - ticks_before))
    fi
    rate[nginx_${route}_$connections]=$(load "$nginx/$route" "$connections")
  done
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
echo "wrk: up to $THREADS threads, ${DURATION}s per run, loopback; load average before: $load_before"
printf '%-30s %5s %-9s %10s %8s %12s\n' "route (reply bytes)" "conns" "server" "req/s" "/nginx" "CPU us/req"
hz=$(getconf CLK_TCK)
for route in version file-indexing; do
  bytes=$(stat -c %s "$work/www/$route")
  for connections in $CONNECTION_COUNTS; do
    nginx_rate=${rate[nginx_${route}_$connections]}
    for server in service old nginx; do
      [[ $server == old && -z $OLD_BINARY ]] && continue
      awk -v r="GET /$route ($bytes B)" -v c="$connections" -v who="$server" -v s="${rate[${server}_${route}_$connections]}" \
        -v n="$nginx_rate" -v t="${cpu[${server}_${route}_$connections]:-}" -v hz="$hz" -v d="$DURATION" \
        'BEGIN { cpu = t == "" ? "-" : sprintf("%.1f", 1e6 * t / hz / (s * d));
                 printf "%-30s %5d %-9s %10.0f %8.2f %12s\n", r, c, who, s, s / n, cpu }'
    done
  done
done
echo
awk -v i="$idle_rss" -v p="$peak_rss" -v a="$after_rss" 'BEGIN {
  printf "service resident memory: idle %.1f MB, under load (peak) %.1f MB, after load %.1f MB\n",
    i / 1024, p / 1024, a / 1024 }'
awk -v t="$idle_ticks" -v u="$after_ticks" -v hz="$clock_ticks" -v s="$IDLE_SECONDS" 'BEGIN {
  printf "service CPU while idle: %d ticks in %d s before the load, %d ticks in %d s after it (%d ticks/s)\n",
    t, s, u, s, hz }'
