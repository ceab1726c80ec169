#!/usr/bin/env bash
# The desktop bridge's throughput: a VNC server streams 1 GiB after the opening to a WebSocket
# client through the base, against the same stream read straight from the server over TCP.
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=${1:-$here/../../build/default}
ws=$here/../../tests/e2e/node_modules/ws/wrapper.mjs
[ -f "$ws" ] || { echo "bench: $ws is missing (make deps)" >&2; exit 1; }
tmp=$(mktemp -d /tmp/qd-XXXXXX)
cleanup() {
  if [ -n "${driver:-}" ]; then kill "$driver" 2>/dev/null || true; wait "$driver" 2>/dev/null || true; fi
  if [ -s "$tmp/daemon.pid" ]; then kill "$(cat "$tmp/daemon.pid")" 2>/dev/null || true; fi
  rm -rf "$tmp"
}
trap cleanup EXIT
trap 'exit 130' INT TERM
timeout -k 10 300 node "$here/desktop.mjs" "$build/qorv-base/cmd/qorv-base/qorv-base" "$here/baseline.json" "$tmp" "$ws" \
  3>&- 4>&- 5>&- 6>&- 7>&- 8>&- 9>&- &
driver=$!
wait "$driver"
rc=$?
driver=
exit $rc
