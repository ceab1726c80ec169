#!/usr/bin/env bash
# The app window's start: from starting Quorvel to its first navigation to a running base,
# against /bin/true plus one curl of the base's instance proof, in the same run.
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:-$here/../../build/default}" && pwd)
command -v curl >/dev/null || { echo "bench: curl is missing" >&2; exit 1; }
source "$here/../lib/driver.bash"
drive node "$here/appwindow.mjs" "$build" "$here/baseline.json" "$tmp"
