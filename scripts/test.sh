#!/usr/bin/env bash
# Installs what is needed, builds, and runs every test: the unit tier under AddressSanitizer and
# UndefinedBehaviorSanitizer, the page tests in Node and Chromium, the desktop tier under Xvfb,
# and the benchmarks as a smoke run.
#
# Two builds, each only what its steps run: build-asan/ holds the unit tests (each runs once,
# under the sanitizers); build/ holds the program, the desktop tests and the benchmark, built
# for testing (-O1, no debug info; the desktop tests' own code at -O0) rather than as
# scripts/run.sh builds the program.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
jobs=$(nproc)

bash scripts/install-deps.sh

# ccache lets a second build of the same sources (the next run, another clone) skip the compiler.
# The precompiled headers are taken as they are (their own builds are cached too).
export CCACHE_BASEDIR="$root" CCACHE_NOHASHDIR=true CCACHE_SLOPPINESS=pch_defines,time_macros
launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)

build_start=$SECONDS
# The sanitizer build first: a fault in the portable code shows before the long desktop build.
# -O0 with line tables only: the cheapest build whose reports still name file and line.
cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG="-O0 -g1" \
  -DCMAKE_C_FLAGS_DEBUG="-O0 -g1" -DVELORIN_SANITIZE=ON -DVELORIN_DESKTOP=OFF -DVELORIN_WERROR=ON \
  "${launcher[@]}" >/dev/null
ninja -C build-asan -j "$jobs" velorin_unit_tests
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g0 -DNDEBUG" -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O1 -g0 -DNDEBUG" \
  -DVELORIN_TEST_CODE_OPTIONS=-O0 -DVELORIN_WERROR=ON "${launcher[@]}" >/dev/null
targets=(velorin velorin_desktop_tests)
[ -f bench/CMakeLists.txt ] && targets+=(velorin_bench)
ninja -C build -j "$jobs" "${targets[@]}"
build_seconds=$((SECONDS - build_start))

failed=()
timings=("$(printf '%5d s  %s' "$build_seconds" "both builds")")
step() {
  local name=$1 start=$SECONDS
  shift
  echo "=== $name"
  if "$@"; then echo "=== $name: ok"; else echo "=== $name: FAILED"; failed+=("$name"); fi
  timings+=("$(printf '%5d s  %s' $((SECONDS - start)) "$name")")
}

# Steps run beside the ones that follow, their output held back until `join_background` prints
# it. The page tests need none of the C++ builds and mostly wait on the browser, as the desktop
# tier mostly waits on the X server; the benchmarks' smoke run (a desktop of its own) checks only
# that every measurement runs, not its figures, so it runs beside them too.
background() {
  bg_dir=$(mktemp -d /tmp/velorin-steps-XXXXXX)
  (
    failed=() timings=()
    "$@"
    ((${#timings[@]})) && printf '%s\n' "${timings[@]}" >"$bg_dir/timings"
    ((${#failed[@]})) && printf '%s\n' "${failed[@]}" >"$bg_dir/failed"
    true
  ) >"$bg_dir/log" 2>&1 &
  bg_pid=$!
}
join_background() {
  wait "$bg_pid" || failed+=("background steps")
  cat "$bg_dir/log"
  [ -f "$bg_dir/timings" ] && mapfile -t -O "${#timings[@]}" timings <"$bg_dir/timings"
  [ -f "$bg_dir/failed" ] && mapfile -t -O "${#failed[@]}" failed <"$bg_dir/failed"
  rm -rf "$bg_dir"
}

# The build everyone else makes (`cmake -S . -B build && cmake --build build`: RelWithDebInfo,
# -O2, every target) warns in places the test builds' flags do not reach: compiled once more, in
# a folder of its own, with warnings as errors. Its flags without -g, which changes no warning
# and only costs compile time; the page build is taken from build/ instead of running npm again;
# niced beside the tiers, which mostly wait.
plain_build() {
  cmake -S . -B build-plain -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -DNDEBUG" -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O2 -DNDEBUG" \
    -DVELORIN_WERROR=ON -DVELORIN_WEB=OFF -DVELORIN_WEB_DIST="$root/build/web/dist" \
    "${launcher[@]}" >/dev/null &&
    nice ninja -C build-plain -j "$jobs"
}

pages_and_benchmarks() {
  step "plain build (every target, -O2, warnings as errors)" plain_build
  if [ -f web/package.json ]; then
    step "page tests (node)" npm --prefix web test
    step "page tests (chromium)" npm --prefix web run test:browser
    step "page build and tests on Debian's Node 18" bash scripts/check-node18.sh
    step "benchmark: result rendering (smoke)" node web/bench/render.mjs --smoke
  fi
  if [ -x build/bench/velorin_bench ]; then
    step "benchmarks (smoke)" bash scripts/with-desktop.sh build/bench/velorin_bench --smoke
  fi
  # Its own clang build, then every stored reproducer and each reader's fuzz target for 10 s, on
  # half the processors beside the desktop tier.
  step "fuzz targets (smoke)" env FUZZ_JOBS=$(((jobs + 1) / 2)) nice bash scripts/fuzz.sh 10
}
background pages_and_benchmarks

step "layer check" python3 scripts/check-layers.py
# The installed menu entry and description, as the desktop's own checkers read them.
check_installed_files() {
  local stage rc=0
  stage=$(mktemp -d)
  DESTDIR="$stage" cmake --install build --prefix /usr/local >/dev/null &&
    desktop-file-validate "$stage/usr/local/share/applications/com.lurvik.velorin.desktop" &&
    appstreamcli validate --no-net "$stage/usr/local/share/metainfo/com.lurvik.velorin.metainfo.xml" ||
    rc=1
  rm -rf "$stage"
  return "$rc"
}
step "desktop entry and AppStream checks" check_installed_files
# In CI every service the tests need is started here, so a skipped test means one was missing.
strict=()
[ "${CI:-}" = true ] && strict=(--no-skips)

step "unit tier (sanitizers)" env ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
  python3 scripts/run-tier.py build-asan/tests/velorin_unit_tests --name unit-sanitizers \
  --shards "$jobs" "${strict[@]}"
mkdir -p artifacts
step "desktop tier" bash scripts/with-desktop.sh env VELORIN_ARTIFACTS="$root/artifacts" \
  python3 scripts/run-tier.py build/tests/velorin_desktop_tests --name desktop --per-suite \
  "${strict[@]}"
join_background

echo "=== durations"
printf '%s\n' "${timings[@]}"
if ((${#failed[@]})); then
  echo "failed: ${failed[*]}"
  exit 1
fi
echo "all test steps passed"
