#!/usr/bin/env bash
# The argument handling of the scripts a newcomer runs (scripts/run.sh, test.sh, fuzz.sh).
# Each script runs from a scratch copy of scripts/ whose setup.sh, cmake and service binary
# are stubs, so nothing is installed or built and no test or fuzz run can start: a script
# that went on past its arguments hits a stub that fails the case.
#
#   tests/scripts/scripts_test.sh <source dir>
set -euo pipefail
source_dir=${1:?usage: scripts_test.sh <source dir>}
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

mkdir -p "$scratch/scripts" "$scratch/bin" "$scratch/fuzz" "$scratch/build/release/src"
cp "$source_dir"/scripts/{run,test,fuzz,phases}.sh "$scratch/scripts/"
touch "$scratch/fuzz/alpha_fuzz.cpp" "$scratch/fuzz/beta_fuzz.cpp"
# Setup, cmake, ctest and the service record that they ran; only run.sh may get that far.
cat >"$scratch/scripts/setup.sh" <<'STUB'
#!/usr/bin/env bash
echo setup >>"$(dirname "$0")/../ran"
STUB
for tool in cmake ctest; do
  cat >"$scratch/bin/$tool" <<STUB
#!/usr/bin/env bash
echo "$tool \$*" >>"\$(pwd)/ran"
STUB
done
cat >"$scratch/build/release/src/ai_service" <<'STUB'
#!/usr/bin/env bash
printf '%s\n' "$@" >"$(dirname "$0")/../../../service_args"
STUB
chmod +x "$scratch"/scripts/*.sh "$scratch"/bin/* "$scratch/build/release/src/ai_service"
export PATH="$scratch/bin:$PATH"

failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

# Runs the script with the arguments; sets status, out, err and whether anything ran.
run() {
  rm -f "$scratch/ran" "$scratch/service_args"
  set +e
  out=$("$scratch/scripts/$1" "${@:2}" 2>"$scratch/err")
  status=$?
  set -e
  err=$(<"$scratch/err")
  ran=no
  [[ -e $scratch/ran ]] && ran=yes
  return 0
}

# --help prints the usage on standard output and starts nothing.
for script in test.sh fuzz.sh; do
  for flag in --help -h; do
    run "$script" "$flag"
    [[ $status == 0 ]] || fail "$script $flag: status $status"
    [[ $out == "usage: ./scripts/$script"* ]] || fail "$script $flag: printed '$out'"
    [[ $ran == no ]] || fail "$script $flag: went on to setup or build"
  done
done
run fuzz.sh --help
[[ $out == *"Targets: alpha beta"* ]] || fail "fuzz.sh --help does not list the targets: '$out'"

# Arguments a script does not take are refused with the usage on standard error.
for args in "test.sh --all" "test.sh 30" "fuzz.sh --verbose" "fuzz.sh --run-only soon"; do
  read -r -a words <<<"$args"
  run "${words[@]}"
  [[ $status == 2 ]] || fail "$args: status $status"
  [[ $err == *"usage: ./scripts/${words[0]}"* ]] || fail "$args: no usage on standard error: '$err'"
  [[ $ran == no ]] || fail "$args: went on to setup or build"
done

# run.sh keeps its defaults and puts the caller's arguments after them: the service takes
# the last value of an option, so --port 7201 changes the port alone.
defaults=(--service_frontend Rovozo
  --service_root_dir "$scratch/.run/root" --service_system_dir "$scratch/.run/system"
  --service_volume_dir "$scratch/.run/volume" --database_path "$scratch/.run/ai_service.db"
  --socket_type ip --host 127.0.0.1 --port 7200)
for args in "" "--port 7201" "--log_level DEBUG --port 7201"; do
  read -r -a words <<<"$args"
  run run.sh "${words[@]}"
  [[ $status == 0 ]] || fail "run.sh $args: status $status: $err"
  expected=$(printf '%s\n' "${defaults[@]}" "${words[@]}")
  given=$(cat "$scratch/service_args" 2>/dev/null || true)
  [[ $given == "$expected" ]] || fail "run.sh $args: the service got: $(echo $given)"
done

if ((failures)); then
  echo "$failures case(s) failed" >&2
  exit 1
fi
echo "all script cases passed"
