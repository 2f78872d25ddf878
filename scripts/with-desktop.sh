#!/usr/bin/env bash
# Runs a command inside a private desktop: Xvfb, a D-Bus session and an unlocked keyring with a
# Secret Service, under a throw-away HOME; with VELORIN_WM=1 also openbox (tests that need a
# window manager start their own). Everything is stopped afterwards.
set -euo pipefail

home=$(mktemp -d /tmp/velorin-home-XXXXXX)
# Xvfb picks a free display itself and writes its number once it accepts connections. The file
# is made first: the background job opens it only once it runs, which a loaded machine delays.
: >"$home/display"
Xvfb -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp -noreset 3>"$home/display" >"$home/xvfb.log" 2>&1 &
xvfb=$!
cleanup() {
  kill "$xvfb" 2>/dev/null || true
  wait "$xvfb" 2>/dev/null || true
  rm -rf "$home"
}
trap cleanup EXIT
display=""
for _ in $(seq 400); do
  display=$(tr -d '[:space:]' <"$home/display")
  [ -n "$display" ] && break
  kill -0 "$xvfb" 2>/dev/null || break
  sleep 0.05
done
if [ -z "$display" ]; then
  echo "with-desktop: Xvfb did not start" >&2
  cat "$home/xvfb.log" >&2
  exit 1
fi
display=":$display"

export HOME="$home" XDG_CONFIG_HOME="$home/.config" XDG_DATA_HOME="$home/.local/share"
export XDG_CACHE_HOME="$home/.cache" XDG_RUNTIME_DIR="$home/runtime"
mkdir -p "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
export VELORIN_TEST_DISPLAY="$display"
export NO_AT_BRIDGE=1 GDK_BACKEND=x11

# Inside the session: the keyring starts without DISPLAY, so a locked keyring fails at once
# instead of opening a prompt; then the window manager and the command get the display.
inner='
  set -e
  echo -n velorin-test | env -u DISPLAY gnome-keyring-daemon --unlock --components=secrets >/dev/null 2>&1 || true
  export DISPLAY="$VELORIN_TEST_DISPLAY"
  wm=""
  if [ "${VELORIN_WM:-0}" = 1 ]; then
    openbox --sm-disable >/dev/null 2>&1 &
    wm=$!
    for _ in $(seq 100); do xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q window && break; sleep 0.05; done
  fi
  status=0
  "$@" || status=$?
  [ -n "$wm" ] && kill $wm 2>/dev/null || true
  exit $status
'
dbus-run-session -- bash -c "$inner" with-desktop "$@"
