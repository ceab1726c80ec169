#!/usr/bin/env bash
# The one place that installs what the build and the tests need.
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(
  build-essential cmake ninja-build ccache pkg-config git
  libboost1.81-dev libboost-json1.81-dev libboost-url1.81-dev
  libssl-dev libsqlite3-dev libre2-dev libarchive-dev libstb-dev librsvg2-dev
  libutf8proc-dev libfmt-dev libcrypt-dev openssl
  nettle-dev libxml2-dev libicu-dev liblzma-dev libzstd-dev liblz4-dev libbz2-dev zlib1g-dev
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  sqlite3 tmux wrk 7zip p7zip-full xz-utils libarchive-tools
  chromium
  libx11-dev libxtst-dev xvfb x11vnc novnc
  g++-mingw-w64-x86-64 wine wine64
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
# Node.js comes with its own npm; Debian's npm would pull in an older nodejs.
command -v node >/dev/null && command -v npm >/dev/null || missing+=(nodejs npm)
if ((${#missing[@]})); then
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo=sudo
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# Every committed npm lock file gets its modules, once per change of the lock.
while IFS= read -r lock; do
  dir=$(dirname "$lock")
  stamp="$dir/node_modules/.lock-stamp"
  if [ ! -f "$stamp" ] || ! cmp -s "$lock" "$stamp"; then
    (cd "$dir" && npm ci --no-audit --no-fund --loglevel=error)
    mkdir -p "$dir/node_modules" && cp "$lock" "$stamp"
  fi
done < <(git ls-files '*package-lock.json' | grep -v node_modules || true)
