#!/usr/bin/env bash
# The app window's start: from starting Quorvel to its first navigation to a running base,
# against /bin/true plus one curl of the base's instance proof, in the same run.
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=${1:-$here/../../build/default}
command -v curl >/dev/null || { echo "bench: curl is missing" >&2; exit 1; }
tmp=$(mktemp -d /tmp/qw-XXXXXX)
cleanup() {
  if [ -n "${driver:-}" ]; then kill "$driver" 2>/dev/null || true; wait "$driver" 2>/dev/null || true; fi
  if [ -s "$tmp/daemon.pid" ]; then kill "$(cat "$tmp/daemon.pid")" 2>/dev/null || true; fi
  rm -rf "$tmp"
}
trap cleanup EXIT
trap 'exit 130' INT TERM
timeout -k 10 300 node "$here/appwindow.mjs" "$build" "$here/baseline.json" "$tmp" 3>&- 4>&- 5>&- 6>&- 7>&- 8>&- 9>&- &
driver=$!
wait "$driver"
rc=$?
driver=
exit $rc
