#!/usr/bin/env bash
# Installs every Debian and npm package that building, running and testing Velorin needs.
# Idempotent; run as root on Debian 12.
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(
  # toolchain
  build-essential cmake ninja-build pkg-config clang-format python3 ccache
  # the fuzz targets: clang and its libFuzzer
  clang libclang-rt-14-dev
  # libraries
  nlohmann-json3-dev libfmt-dev libhowardhinnant-date-dev tzdata
  libcurl4-openssl-dev libssl-dev
  libgtk-3-dev libwebkit2gtk-4.1-dev libsecret-1-dev libdbusmenu-glib-dev libdbusmenu-gtk3-dev
  libx11-dev libxext-dev libxtst-dev libxfixes-dev libxss-dev libxres-dev
  libbrotli-dev libstb-dev libsodium-dev libicu-dev libpng-dev
  # tests
  libgtest-dev libgmock-dev libcpp-httplib-dev
  # the benchmark's frames on screen (X Damage)
  libxdamage-dev
  xvfb xauth openbox xdotool x11-utils imagemagick
  # keyboard layouts and the font resolution of the desktop tests (setxkbmap, xrdb)
  x11-xkb-utils x11-xserver-utils
  dbus dbus-x11 gnome-keyring libsecret-tools
  chromium
  # fonts for the screenshots
  fonts-dejavu-core
  # the one system font of the glyph test in the browser
  fonts-urw-base35
  # a compositing manager for the desktop test of the pop-ups' look with and without one
  xcompmgr
  # a real editor the desktop tests paste answers into
  mousepad
  # a Wayland compositor with XWayland, for the desktop test of a Wayland session
  weston xwayland
  # real applications as sources of a selection in the desktop tests: a terminal, Emacs, a PDF
  # viewer
  xterm emacs-gtk mupdf
  # the checks of the installed menu entry and AppStream description
  desktop-file-utils appstream
  # programs of a whole session as sources and targets: one process with two X connections
  # (Writer, alacritty), viewers that copy only to PRIMARY, a Tk text, clipboard managers
  libreoffice-writer alacritty zathura xpdf python3-tk diodon clipit xfce4-clipman parcellite
  # the clipboard manager that takes a content over when its owner ends (Xfce's settings daemon)
  xfce4-settings
  # the desktops people run: compositing and tiling window managers, GNOME's Wayland session with
  # its screenshot portal
  xfwm4 kwin-x11 muffin marco metacity fluxbox i3 awesome mutter gnome-shell
  xdg-desktop-portal xdg-desktop-portal-gnome xdg-desktop-portal-gtk
  # the mouse settings' schema marco reads at its start, without which it stops
  mate-settings-daemon-common
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  export DEBIAN_FRONTEND=noninteractive
  apt-get update
  apt-get install -y -o DPkg::Lock::Timeout=600 --no-install-recommends "${missing[@]}"
fi

# The machine image may bring its own Node.js with npm; Debian's npm conflicts with it.
if ! command -v npm >/dev/null 2>&1; then
  apt-get install -y --no-install-recommends nodejs npm
fi

if [ -f web/package-lock.json ]; then
  (cd web && { [ -d node_modules ] && npm ls >/dev/null 2>&1 || npm ci --no-audit --no-fund; })
fi
