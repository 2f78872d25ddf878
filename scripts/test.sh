#!/usr/bin/env bash
# Installs what is needed, builds, and runs every test: the unit tier under AddressSanitizer and
# UndefinedBehaviorSanitizer, the page tests in Node and Chromium, the desktop tier under Xvfb,
# the benchmarks as a smoke run and the fuzz targets for a few seconds each.
#
# Two builds with GCC, each with warnings as errors: build-asan/ holds the unit tests (each runs
# once, under the sanitizers); build-o2/ is every target as `cmake -S . -B build && cmake --build
# build` builds it on a clean machine (-O2, which shows warnings that the sanitizer build's flags
# do not; no debug information, which changes no warning), and its program, desktop tests and
# benchmark are the ones the desktop steps run. It is a folder of the script's own, configured
# with every flag given here, so that no configuration of one's own (a build/ with
# -DCMAKE_CXX_FLAGS=-w, CXXFLAGS in the environment) can weaken the check. The fuzz targets
# build with clang in build-fuzz/.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
jobs=$(nproc)

bash scripts/install-deps.sh

# ccache lets a second build of the same sources (the next run, another clone) skip the compiler.
# The precompiled headers are taken as they are (their own builds are cached too).
export CCACHE_BASEDIR="$root" CCACHE_NOHASHDIR=true CCACHE_SLOPPINESS=pch_defines,time_macros
launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
# Both checking builds set every general flag and their compilers themselves: neither a folder's
# cache nor the environment can add a flag (-w, say) that hides what they check, or make them
# builds of another compiler (CXX=clang++ in the environment).
unset CFLAGS CXXFLAGS CPPFLAGS LDFLAGS
own_flags=(-DCMAKE_C_COMPILER=gcc -DCMAKE_CXX_COMPILER=g++
  -DCMAKE_CXX_FLAGS= -DCMAKE_C_FLAGS= -DCMAKE_EXE_LINKER_FLAGS=
  -DCMAKE_SHARED_LINKER_FLAGS= -DCMAKE_MODULE_LINKER_FLAGS= -DVELORIN_TESTS=ON -DVELORIN_FUZZ=OFF)

failed=()
timings=()
step() {
  local name=$1 start=$SECONDS
  shift
  echo "=== $name"
  if "$@"; then echo "=== $name: ok"; else echo "=== $name: FAILED"; failed+=("$name"); fi
  timings+=("$(printf '%5d s  %s' $((SECONDS - start)) "$name")")
}
passed() {
  local name
  for name in "${failed[@]}"; do [ "$name" = "$1" ] && return 1; done
  return 0
}

# Steps run beside the ones that follow, their output held back until `join_background` prints
# it. Every step that mostly waits (on a browser, an X server) runs at normal priority; the
# builds and the fuzzing, which only compute, are niced and take what the others leave, so the
# processors stay busy without slowing a step that waits on events.
bg_dirs=() bg_pids=()
background() {
  local dir
  dir=$(mktemp -d /tmp/velorin-steps-XXXXXX)
  (
    failed=() timings=()
    "$@"
    ((${#timings[@]})) && printf '%s\n' "${timings[@]}" >"$dir/timings"
    ((${#failed[@]})) && printf '%s\n' "${failed[@]}" >"$dir/failed"
    true
  ) >"$dir/log" 2>&1 &
  bg_dirs+=("$dir") bg_pids+=($!)
}
join_background() {
  local i dir
  for i in "${!bg_pids[@]}"; do
    dir=${bg_dirs[$i]}
    wait "${bg_pids[$i]}" || failed+=("background steps")
    cat "$dir/log"
    [ -f "$dir/timings" ] && mapfile -t -O "${#timings[@]}" timings <"$dir/timings"
    [ -f "$dir/failed" ] && mapfile -t -O "${#failed[@]}" failed <"$dir/failed"
    rm -rf "$dir"
  done
  bg_dirs=() bg_pids=()
}

# The page tests need none of the C++ builds: they start at once.
pages() {
  step "page tests (node)" npm --prefix web test
  step "page tests (chromium)" npm --prefix web run test:browser
  step "page build and tests on Debian's Node 18" bash scripts/check-node18.sh
  step "benchmark: result rendering (smoke)" node web/bench/render.mjs --smoke
}
if [ -f web/package.json ]; then background pages; fi

# The sanitizer build first: a fault in the portable code shows before the long desktop build.
# -O0 with line tables only: the cheapest build whose reports still name file and line.
sanitizer_build() {
  cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG="-O0 -g1" \
    -DCMAKE_C_FLAGS_DEBUG="-O0 -g1" -DVELORIN_SANITIZE=ON -DVELORIN_DESKTOP=OFF "${own_flags[@]}" \
    -DVELORIN_WERROR=ON "${launcher[@]}" >/dev/null &&
    nice ninja -C build-asan -j "$jobs" velorin_unit_tests
}
step "sanitizer build (unit tests)" sanitizer_build

# build-o2/: first what the desktop steps run, then (beside them) every other target.
desktop_targets=(velorin velorin_desktop_tests)
[ -f bench/CMakeLists.txt ] && desktop_targets+=(velorin_bench)
desktop_build() {
  cmake -S . -B build-o2 -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "${own_flags[@]}" \
    -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -DNDEBUG" -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O2 -DNDEBUG" \
    -DVELORIN_DESKTOP=ON -DVELORIN_SANITIZE=OFF -DVELORIN_UNITY=ON -DVELORIN_TEST_CODE_OPTIONS= \
    -DVELORIN_WERROR=ON "${launcher[@]}" >/dev/null &&
    nice ninja -C build-o2 -j "$jobs" "${desktop_targets[@]}"
}
step "build (-O2): the program, the desktop tests, the benchmark" desktop_build

# Every other target of build-o2/, then the fuzz targets' own clang build, every stored reproducer
# and each reader's fuzz target for 10 s. A fuzz run lasts its 10 s however little processor it
# gets, so they run as many at once as there are processors: niced, they take what is left.
compute() {
  step "build (-O2): every other target" nice ninja -C build-o2 -j "$jobs"
  step "fuzz targets (smoke)" env FUZZ_JOBS="$jobs" nice bash scripts/fuzz.sh 10
}
background compute

# In CI every service the tests need is started here, so a skipped test means one was missing.
strict=()
[ "${CI:-}" = true ] && strict=(--no-skips)

desktop_ready=false
passed "build (-O2): the program, the desktop tests, the benchmark" && desktop_ready=true
# The benchmarks' smoke run (a desktop of its own) checks only that every measurement runs, not
# its figures: beside the desktop tier.
if $desktop_ready && [ -x build-o2/bench/velorin_bench ]; then
  background step "benchmarks (smoke)" bash scripts/with-desktop.sh build-o2/bench/velorin_bench --smoke
fi

step "layer check" python3 scripts/check-layers.py
if passed "sanitizer build (unit tests)"; then
  step "unit tier (sanitizers)" env ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
    python3 scripts/run-tier.py build-asan/tests/velorin_unit_tests --name unit-sanitizers \
    --shards "$jobs" "${strict[@]}"
fi
if $desktop_ready; then
  # The installed menu entry and description, as the desktop's own checkers read them.
  check_installed_files() {
    local stage rc=0
    stage=$(mktemp -d)
    DESTDIR="$stage" cmake --install build-o2 --prefix /usr/local >/dev/null &&
      desktop-file-validate "$stage/usr/local/share/applications/com.lurvik.velorin.desktop" &&
      appstreamcli validate --no-net "$stage/usr/local/share/metainfo/com.lurvik.velorin.metainfo.xml" ||
      rc=1
    rm -rf "$stage"
    return "$rc"
  }
  step "desktop entry and AppStream checks" check_installed_files
  mkdir -p artifacts
  step "desktop tier" bash scripts/with-desktop.sh env VELORIN_ARTIFACTS="$root/artifacts" \
    python3 scripts/run-tier.py build-o2/tests/velorin_desktop_tests --name desktop --per-suite \
    "${strict[@]}"
fi
join_background

echo "=== durations"
printf '%s\n' "${timings[@]}"
printf '%5d s  %s\n' "$SECONDS" "in all"
if ((${#failed[@]})); then
  echo "failed: ${failed[*]}"
  exit 1
fi
echo "all test steps passed"
