#!/usr/bin/env bash
# Builds the fuzz targets of tests/fuzz/ (clang, libFuzzer, AddressSanitizer and
# UndefinedBehaviorSanitizer) in build-fuzz/, replays every stored reproducer
# (tests/fuzz/regressions/<target>/), then runs each target for SECONDS (default 600) from its
# seed corpus (tests/fuzz/corpus/<target>/). Prints one line per target and "N passed, N failed";
# exits non-zero on any failure.
#
#   scripts/fuzz.sh [SECONDS] [TARGET...]
#
# FUZZ_JOBS targets run at once (default: the number of processors). What the runs find stays in
# build-fuzz/fuzz-corpus/<target>/ (new inputs, reused by the next run) and build-fuzz/findings/
# (crashing inputs, with their logs).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
seconds=${1:-600}
shift $(($# > 0 ? 1 : 0))
jobs=${FUZZ_JOBS:-$(nproc)}
build=$root/build-fuzz

launcher=()
command -v ccache >/dev/null && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
CC=clang CXX=clang++ cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug \
  -DCMAKE_CXX_FLAGS_DEBUG="-O1 -g1" -DCMAKE_C_FLAGS_DEBUG="-O1 -g1" -DVELORIN_FUZZ=ON \
  -DVELORIN_DESKTOP=OFF -DVELORIN_TESTS=OFF "${launcher[@]}" >/dev/null
if (($#)); then
  targets=("$@")
else
  mapfile -t targets < <(sed -n '/^set(VELORIN_FUZZ_TARGETS/,/)/p' tests/fuzz/CMakeLists.txt |
    tr ' ()' '\n\n\n' | grep -v -e '^$' -e '^set$' -e '^VELORIN_FUZZ_TARGETS$')
fi
ninja -C "$build" -j "$(nproc)" "${targets[@]/#/fuzz_}"

logs=$build/fuzz-logs
rm -rf "$logs"
mkdir -p "$logs" "$build/findings"

# One target: its reproducers once each, then SECONDS of fuzzing. Writes its summary line.
run_target() {
  local name=$1 bin=$build/tests/fuzz/fuzz_$1 log=$logs/$1.log
  local regressions=(tests/fuzz/regressions/"$name"/*)
  local options=(-timeout=10 -rss_limit_mb=2560 -print_final_stats=1)
  if [ -e "${regressions[0]}" ]; then
    # A stored input replays under the sanitizers beside every other step of the test command:
    # on a loaded machine a large one takes seconds, so only a hang fails it.
    if ! "$bin" "${options[@]}" -timeout=60 "${regressions[@]}" >"$log.replay" 2>&1; then
      echo "FAILED  $name: a stored reproducer fails again (see $log.replay)" >"$logs/$name.line"
      return
    fi
  fi
  local work=$build/fuzz-corpus/$name findings=$build/findings/$name/
  mkdir -p "$work" "$findings"
  [ -f "tests/fuzz/$name.dict" ] && options+=(-dict="tests/fuzz/$name.dict")
  local start=$SECONDS
  if "$bin" "${options[@]}" -max_total_time="$seconds" -artifact_prefix="$findings" \
    "$work" "tests/fuzz/corpus/$name" >"$log" 2>&1; then
    local inputs
    inputs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
    printf 'passed  %-16s %5d s  %12s inputs\n' "$name" $((SECONDS - start)) "${inputs:-?}" \
      >"$logs/$name.line"
  else
    cp "$log" "$findings"
    printf 'FAILED  %-16s after %d s: %s (see %s)\n' "$name" $((SECONDS - start)) \
      "$(grep -m1 -E '^(==[0-9]+==ERROR|SUMMARY|.*runtime error)' "$log" || echo 'see the log')" \
      "$findings$(basename "$log")" >"$logs/$name.line"
  fi
}

running=0
for name in "${targets[@]}"; do
  run_target "$name" &
  if ((++running >= jobs)); then
    wait -n || true
    ((running--))
  fi
done
wait

passed=0 failed=0
for name in "${targets[@]}"; do
  line=$(cat "$logs/$name.line" 2>/dev/null || echo "FAILED  $name: no result")
  echo "$line"
  if [[ $line == passed* ]]; then ((++passed)); else ((++failed)); fi
done
echo "$passed passed, $failed failed"
((failed == 0))
