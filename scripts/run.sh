#!/usr/bin/env bash
# Installs what is needed, builds Velorin and starts it on the current X11 desktop.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
ninja -C build velorin
exec ./build/velorin "$@"
