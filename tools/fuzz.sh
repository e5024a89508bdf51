#!/usr/bin/env bash
# Builds the fuzz targets with clang 16 and libFuzzer (AddressSanitizer and UndefinedBehavior-
# Sanitizer on) and runs each for FUZZ_SECONDS, FUZZ_JOBS at a time. Arguments name targets
# (default: all). Found crashes land in fuzz/crashes/<target>/, which `make test` replays; the
# corpus grows in <build>/corpus/<target>/ from run to run.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"
build="${FUZZ_BUILD:-build-fuzz}"
seconds="${FUZZ_SECONDS:-300}"
jobs="${FUZZ_JOBS:-2}"

bash tools/bootstrap.sh --fuzz
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_C_COMPILER=clang-16 \
  -DCMAKE_CXX_COMPILER=clang++-16 -DBC_FUZZ=ON -DBC_WITH_GUI=OFF ${CMAKE_FLAGS:-} >/dev/null
cmake --build "$build" --target fuzz_targets -j "${JOBS:-4}"

targets=("$@")
if ((${#targets[@]} == 0)); then
  read -r -a targets <<<"$(sed -n '/^set(BC_FUZZ_TARGETS/,/)/p' fuzz/CMakeLists.txt |
    tr -d '()' | sed 's/set//; s/BC_FUZZ_TARGETS//' | tr '\n' ' ')"
fi

rm -rf "$build/fuzz-seeds"
"$build/bin/fuzz_seed_maker" "$build/fuzz-seeds" >/dev/null
mkdir -p "$build/fuzz-logs"
# Crashes kept from earlier runs are regression seeds; only files newer than this count as found.
started="$build/fuzz-logs/.started"
touch "$started"
# Symbolised sanitizer reports, when the matching symbolizer is there.
if [ -z "${ASAN_SYMBOLIZER_PATH:-}" ] && [ -x /usr/lib/llvm-16/bin/llvm-symbolizer ]; then
  export ASAN_SYMBOLIZER_PATH=/usr/lib/llvm-16/bin/llvm-symbolizer
fi

# Seconds one input may take before it counts as a hang. The general picture decoder promises
# more: a crafted picture is refused in milliseconds, so a second is already a finding.
input_seconds() {
  case "$1" in
    picture_decode) echo 1 ;;
    *) echo 20 ;;
  esac
}
# With a time limit that short, the sanitizer handing freed memory back to the system now and then
# stalls a run for longer than that on a busy machine; it keeps the memory instead.
sanitizer_options() {
  case "$1" in
    picture_decode) echo "${ASAN_OPTIONS:+$ASAN_OPTIONS:}allocator_release_to_os_interval_ms=-1" ;;
    *) echo "${ASAN_OPTIONS:-}" ;;
  esac
}

run_one() {
  local t="$1"
  mkdir -p "$build/corpus/$t" "fuzz/crashes/$t"
  # A failed run is a found crash; it is reported below from the crash folder and the log.
  ASAN_OPTIONS="$(sanitizer_options "$t")" "$build/bin/fuzz_$t" -max_total_time="$seconds" \
    -timeout="$(input_seconds "$t")" -rss_limit_mb=2048 \
    -print_final_stats=1 -artifact_prefix="fuzz/crashes/$t/" \
    "$build/corpus/$t" "$build/fuzz-seeds/$t" >"$build/fuzz-logs/$t.log" 2>&1 || true
  rmdir "fuzz/crashes/$t" 2>/dev/null || true
}
export -f run_one input_seconds sanitizer_options
export build seconds
echo "fuzz: ${#targets[@]} targets, ${seconds} s each, ${jobs} at a time"
printf '%s\n' "${targets[@]}" | xargs -P "$jobs" -I{} bash -c 'run_one {}'

found=0
printf '%-20s %14s %10s %8s  %s\n' target executions exec/s corpus "new crashes"
for t in "${targets[@]}"; do
  log="$build/fuzz-logs/$t.log"
  execs=$(awk '/stat::number_of_executed_units/ {print $2}' "$log" | tail -1)
  rate=$(awk '/stat::average_exec_per_sec/ {print $2}' "$log" | tail -1)
  corpus=$(find "$build/corpus/$t" -type f | wc -l)
  crashes=0
  [ -d "fuzz/crashes/$t" ] && crashes=$(find "fuzz/crashes/$t" -type f -newer "$started" | wc -l)
  if ((crashes > 0)); then found=1; fi
  printf '%-20s %14s %10s %8s  %s\n' "$t" "${execs:-?}" "${rate:-?}" "$corpus" "$crashes"
done
if ((found)); then
  echo "fuzz: crashes found (see fuzz/crashes/ and $build/fuzz-logs/)"
  exit 1
fi
