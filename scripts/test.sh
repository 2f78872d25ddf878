#!/usr/bin/env bash
# Installs what is needed, builds, and runs every test: the unit tier (also under AddressSanitizer
# and UndefinedBehaviorSanitizer), the page tests in Node and Chromium, the desktop tier under
# Xvfb, and the benchmarks as a smoke run.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
jobs=$(nproc)

bash scripts/install-deps.sh

cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
ninja -C build -j "$jobs"
cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DVELORIN_SANITIZE=ON \
  -DVELORIN_DESKTOP=OFF >/dev/null
ninja -C build-asan -j "$jobs" velorin_unit_tests

failed=()
step() {
  local name=$1
  shift
  echo "=== $name"
  if "$@"; then echo "=== $name: ok"; else echo "=== $name: FAILED"; failed+=("$name"); fi
}

step "layer check" python3 scripts/check-layers.py
step "unit tier" ctest --test-dir build -L unit -j "$jobs" --output-on-failure
step "unit tier (sanitizers)" env ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --test-dir build-asan -L unit -j "$jobs" --output-on-failure
if [ -f web/package.json ]; then
  step "page tests (node)" npm --prefix web test
  step "page tests (chromium)" npm --prefix web run test:browser
fi
mkdir -p artifacts
step "desktop tier" bash scripts/with-desktop.sh \
  env VELORIN_ARTIFACTS="$root/artifacts" ctest --test-dir build -L desktop --output-on-failure
step "benchmark: result rendering (smoke)" node web/bench/render.mjs --smoke
if [ -x build/bench/velorin_bench ]; then
  step "benchmarks (smoke)" bash scripts/with-desktop.sh build/bench/velorin_bench --smoke
fi

if ((${#failed[@]})); then
  echo "failed: ${failed[*]}"
  exit 1
fi
echo "all test steps passed"
