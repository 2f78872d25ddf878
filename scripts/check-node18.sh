#!/usr/bin/env bash
# Builds and tests the pages with Debian 12's own Node.js (18), unpacked into a private folder:
# the machine may bring a newer Node, and the page toolchain must not come to depend on it.
# Nothing is installed over the machine's Node.
set -euo pipefail
cd "$(dirname "$0")/../web"

work=$(mktemp -d /tmp/velorin-node18-XXXXXX)
trap 'rm -rf "$work"' EXIT
debian_node() { apt-cache madison nodejs | awk '$3 ~ /^18\./ { print $3; exit }'; }
version=$(debian_node)
[ -n "$version" ] || { apt-get update -q >/dev/null && version=$(debian_node); }
[ -n "$version" ] || { echo "check-node18: no Debian nodejs 18 in the package lists" >&2; exit 1; }
(cd "$work" && apt-get download -q "nodejs=$version" "libnode108=$version" 2>&1 | grep -v '^W:' || true)
# Debian's node loads three of its built-in modules from Debian's own packages (pure JavaScript
# under /usr/share/nodejs, beside whatever Node the machine has).
missing=()
for p in node-acorn node-cjs-module-lexer node-undici; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "${missing[@]}" >/dev/null
fi
for deb in "$work"/*.deb; do dpkg-deb -x "$deb" "$work/root"; done
node18() { LD_LIBRARY_PATH="$work/root/usr/lib/x86_64-linux-gnu" "$work/root/usr/bin/node" "$@"; }
echo "page build with $(node18 --version)"
node18 node_modules/vite/bin/vite.js build --logLevel warn --outDir "$work/dist" --emptyOutDir
node18 --test tests/*.test.mjs
