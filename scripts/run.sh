#!/usr/bin/env bash
# Installs what is needed, builds Velorin and starts it on the current X11 desktop.
set -euo pipefail
cd "$(dirname "$0")/.."
# Said before anything is installed or built: Velorin runs only on an X display, an X11 session's
# or the XWayland server of a Wayland session.
if [ -z "${DISPLAY:-}" ]; then
  echo "run.sh: this session has no X display (DISPLAY is not set): Velorin needs an X11 session," >&2
  echo "or a Wayland session with XWayland" >&2
  exit 1
fi
bash scripts/install-deps.sh
# The flags are given each time, so a build/ configured by hand with others is set back to these.
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -g -DNDEBUG" -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O2 -g -DNDEBUG" \
  -DVELORIN_TEST_CODE_OPTIONS="" >/dev/null
ninja -C build velorin
exec ./build/velorin "$@"
