#!/usr/bin/env bash
# Builds Velorin for daily use and installs it where the desktop finds it: the program, its
# application menu entry, its icons in the hicolor theme and its AppStream description.
#
#   bash scripts/install.sh                  # for the current user, under ~/.local
#   bash scripts/install.sh --system         # for every user, under /usr/local (as root)
#   bash scripts/install.sh --uninstall [--system]
#   bash scripts/install.sh --prefix DIR     # under DIR instead (with --uninstall too)
#
# The build folder is build-install/, built optimised without debugging data; a release build
# (with the maker's key) is made when VELORIN_UPDATE_PUBLIC_KEY is set. VELORIN_INSTALL_BUILD_DIR
# names an already built folder to install from as it is, without configuring or building.
#
# Uninstalling removes exactly the files that installing from this clone puts under the prefix:
# they are listed by installing once more into an empty staging folder. The user's start-at-login
# entry goes too when it starts the program being removed; the settings and the key stay.
set -euo pipefail
cd "$(dirname "$0")/.."

prefix="${HOME}/.local"
mode=install
while (($#)); do
  case "$1" in
    --system) prefix=/usr/local ;;
    --uninstall) mode=uninstall ;;
    --prefix)
      (($# >= 2)) || { echo "--prefix needs a folder" >&2; exit 2; }
      prefix=$2
      shift
      ;;
    -h | --help)
      sed -n '2,/^set -euo/p' "$0" | sed -n 's/^# \{0,1\}//p'
      exit 0
      ;;
    *)
      echo "unknown argument: $1 (see --help)" >&2
      exit 2
      ;;
  esac
  shift
done
prefix=$(realpath -m -- "$prefix")

build=${VELORIN_INSTALL_BUILD_DIR:-}
if [ -z "$build" ]; then
  build=build-install
  # Only root can install packages; after the README's two commands everything is there.
  if [ "$(id -u)" = 0 ]; then bash scripts/install-deps.sh; fi
  if [ -n "${VELORIN_UPDATE_PUBLIC_KEY:-}" ]; then
    type=(-DCMAKE_BUILD_TYPE=Release -DVELORIN_UPDATE_PUBLIC_KEY="$VELORIN_UPDATE_PUBLIC_KEY")
  else
    type=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -DNDEBUG"
      -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O2 -DNDEBUG")
  fi
  cmake -S . -B "$build" -G Ninja "${type[@]}" -DVELORIN_TESTS=OFF -DVELORIN_TEST_CODE_OPTIONS="" \
    >/dev/null
  cmake --build "$build" --target velorin
fi

# A theme that keeps a cache (as /usr/share's does) shows new icons only once it is renewed.
refresh_icon_cache() {
  local theme="$prefix/share/icons/hicolor"
  if [ -f "$theme/icon-theme.cache" ] && command -v gtk-update-icon-cache >/dev/null; then
    gtk-update-icon-cache -q -t -f "$theme" || true
  fi
}

if [ "$mode" = install ]; then
  cmake --install "$build" --prefix "$prefix" --strip
  refresh_icon_cache
  echo "Velorin is installed under $prefix; it is in the application menu as Velorin."
  case ":$PATH:" in
    *":$prefix/bin:"*) ;;
    *) echo "($prefix/bin is not on PATH: start it from the menu or as $prefix/bin/velorin)" ;;
  esac
  exit 0
fi

stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
DESTDIR="$stage" cmake --install "$build" --prefix "$prefix" >/dev/null
removed=0
while IFS= read -r -d '' file; do
  if [ -e "$prefix/$file" ] || [ -L "$prefix/$file" ]; then
    rm -f -- "$prefix/$file"
    removed=$((removed + 1))
  fi
done < <(cd "$stage/$prefix" && find . \( -type f -o -type l \) -printf '%P\0')
refresh_icon_cache

# The Exec value the program writes for its own path when start at login is turned on: the path
# in double quotes with ", `, $ and \ escaped and % doubled, then escaped as a string value.
exec_value() {
  local q=$1
  q=${q//\\/\\\\}
  q=${q//\"/\\\"}
  q=${q//\`/\\\`}
  q=${q//\$/\\\$}
  q=${q//%/%%}
  q="\"$q\""
  q=${q//\\/\\\\}
  q=${q//$'\n'/\\n}
  q=${q//$'\t'/\\t}
  q=${q//$'\r'/\\r}
  printf '%s' "$q"
}
autostart="${XDG_CONFIG_HOME:-$HOME/.config}/autostart/com.lurvik.velorin.desktop"
if [ -f "$autostart" ] && grep -qxF -- "Exec=$(exec_value "$prefix/bin/velorin")" "$autostart"; then
  rm -f -- "$autostart"
  echo "Removed the start-at-login entry $autostart."
fi
echo "Removed $removed files of Velorin from $prefix."
