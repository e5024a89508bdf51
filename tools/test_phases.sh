#!/usr/bin/env bash
# `make test` after the bootstrap: configures the normal and the sanitizer build, builds the
# normal one, runs its tests, then runs the unit tests again in the sanitizer build. Phases that
# leave processors idle share them:
#   - both configure steps run at once (each uses one processor);
#   - the sanitizer build runs beside the normal build and the normal tests, at a lower priority,
#     so it takes only what they leave (the last links, the page bundling, and the end-to-end
#     tests, which mostly wait for the program, the driver and the page).
# Every phase is timed; a phase that fails is named, its output shown, and the exit status is
# non-zero. The Makefile passes the configure arguments, so `make build` and this agree.
set -uo pipefail

: "${BUILD:?}" "${ASAN_BUILD:?}" "${JOBS:?}" "${ASAN_TEST_ENV:?}"
NORMAL_CONFIG="${NORMAL_CONFIG:-}"
ASAN_CONFIG="${ASAN_CONFIG:-}"
# How much the sanitizer build yields to the tests beside it (nice level).
ASAN_BUILD_NICE="${ASAN_BUILD_NICE:-10}"

cd "$(dirname "$0")/.."
logs="$BUILD/test_phases"
mkdir -p "$logs"

failed=()
summary=()
start_all=$SECONDS

note() { printf '== %s\n' "$*"; }

# Runs a command and writes the processor time it and its children used (user + system, seconds)
# to the file named first.
timed() {
  local out="$1" rc=0
  shift
  # `times` runs in this shell (not in a pipeline's subshell) to see the children's totals.
  ( "$@"; rc=$?; times >"$out.raw"
    awk 'NR == 2 { gsub(/[ms]/, " "); print $1 * 60 + $2 + $3 * 60 + $4 }' "$out.raw" >"$out"; exit $rc )
}

# One summary line: name, wall seconds, processor seconds, status.
line() {
  printf '%-22s %5d s wall %6.0f s cpu  %s' "$1" "$2" "$(cat "$3" 2>/dev/null || echo 0)" \
    "$([ "$4" -eq 0 ] && echo ok || echo "FAILED ($4)")"
}

# Waits for a background phase: records its time and status; prints its log when it failed.
# args: name pid log started
finish() {
  local name="$1" pid="$2" log="$3" started="$4" rc=0
  wait "$pid" || rc=$?
  summary+=("$(line "$name" $((SECONDS - started)) "$log.cpu" $rc)")
  if [ $rc -ne 0 ]; then
    failed+=("$name")
    note "$name failed; its output ($log):"
    tail -n 200 "$log"
  fi
  return $rc
}

# Runs a phase in the foreground with its output shown as it comes.
run() {
  local name="$1" started=$SECONDS rc=0
  shift
  local cpu="$logs/${name//[^a-z]/_}.cpu"
  note "$name"
  timed "$cpu" "$@" || rc=$?
  summary+=("$(line "$name" $((SECONDS - started)) "$cpu" $rc)")
  [ $rc -eq 0 ] || failed+=("$name")
  return $rc
}

report() {
  note "phases (wall time)"
  printf '   %s\n' "${summary[@]}"
  printf '   %-22s %5d s wall\n' "total" $((SECONDS - start_all))
  if ((${#failed[@]})); then
    note "FAILED: ${failed[*]}"
    exit 1
  fi
}

# Configure: both builds at once.
note "configure ($BUILD and $ASAN_BUILD)"
t=$SECONDS
# shellcheck disable=SC2086
timed "$logs/configure.log.cpu" cmake -S . -B "$BUILD" -G Ninja $NORMAL_CONFIG >"$logs/configure.log" 2>&1 &
p_conf=$!
# shellcheck disable=SC2086
timed "$logs/configure-asan.log.cpu" cmake -S . -B "$ASAN_BUILD" -G Ninja $ASAN_CONFIG >"$logs/configure-asan.log" 2>&1 &
p_conf_asan=$!
finish "configure" $p_conf "$logs/configure.log" $t
conf_rc=$?
finish "configure (sanitizers)" $p_conf_asan "$logs/configure-asan.log" $t
conf_asan_rc=$?
[ $conf_rc -eq 0 ] || report

# The sanitizer build starts at once, beside the normal build and then the normal tests; its
# output goes to a log shown on failure.
p_asan=""
if [ $conf_asan_rc -eq 0 ]; then
  t_asan=$SECONDS
  timed "$logs/build-asan.log.cpu" nice -n "$ASAN_BUILD_NICE" cmake --build "$ASAN_BUILD" -j "$JOBS" \
    >"$logs/build-asan.log" 2>&1 &
  p_asan=$!
fi

# The processes under a background phase, deepest first.
tree() {
  local pid
  for pid in $(ps -o pid= --ppid "$1" 2>/dev/null); do tree "$pid"; done
  echo "$1"
}

if ! run "build" cmake --build "$BUILD" -j "$JOBS"; then
  # Nothing is tested without the normal build: the sanitizer build stops too.
  [ -z "$p_asan" ] || kill $(tree "$p_asan") 2>/dev/null
  [ -z "$p_asan" ] || wait "$p_asan" 2>/dev/null
  report
fi

run "tests" bash -c "cd '$BUILD' && ctest --output-on-failure -j '$JOBS'"

# With the tests done the sanitizer build need not yield any more: its running and later compiles
# go back to the normal priority where the system lets a process raise its own (best effort).
if [ -n "$p_asan" ]; then
  for pid in $(tree "$p_asan"); do renice -n 0 -p "$pid" >/dev/null 2>&1; done
fi

if [ -n "$p_asan" ]; then
  note "waiting for the sanitizer build"
  if finish "build (sanitizers)" $p_asan "$logs/build-asan.log" $t_asan; then
    run "tests (sanitizers)" bash -c "cd '$ASAN_BUILD' && env $ASAN_TEST_ENV \
      ctest --output-on-failure -j '$JOBS' -L unit"
  fi
fi

report
