# Phase timing for the build and test scripts: `run_phase NAME command...` runs the command
# and prints "phase NAME: W s wall, C s CPU" when it ends (CPU time is user plus system time
# of every process the command started). `print_total` prints the same for the whole script.
# Sourced, not run.

_phase_times_file=$(mktemp)
trap 'rm -f "$_phase_times_file"' EXIT

# Sets _phase_cpu_s to the children's user plus system time so far, in seconds. The `times`
# builtin must run in this shell: in a pipe or a command substitution it would report a
# subshell's children.
_phase_read_cpu() {
  times >"$_phase_times_file"
  _phase_cpu_s=$(awk 'NR == 2 {
    n = split($0, f, " "); s = 0
    for (i = 1; i <= n; i++) { split(f[i], p, "m"); sub("s", "", p[2]); s += p[1] * 60 + p[2] }
    printf "%.1f", s }' "$_phase_times_file")
}

_phases_start_wall=$(date +%s.%N)

run_phase() {
  local name=$1
  shift
  local wall0 cpu0 status=0
  wall0=$(date +%s.%N)
  _phase_read_cpu
  cpu0=$_phase_cpu_s
  "$@" || status=$?
  _phase_read_cpu
  awk -v n="$name" -v w0="$wall0" -v w1="$(date +%s.%N)" -v c0="$cpu0" -v c1="$_phase_cpu_s" \
    'BEGIN { printf "phase %s: %.1f s wall, %.1f s CPU\n", n, w1 - w0, c1 - c0 }'
  return "$status"
}

print_total() {
  _phase_read_cpu
  awk -v w0="$_phases_start_wall" -v w1="$(date +%s.%N)" -v c1="$_phase_cpu_s" \
    'BEGIN { printf "all phases: %.1f s wall, %.1f s CPU\n", w1 - w0, c1 }'
}
