#!/usr/bin/env bash
# The desktop bridge's throughput: a VNC server streams 1 GiB after the opening to a WebSocket
# client through the base, against the same stream read straight from the server over TCP.
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:-$here/../../build/default}" && pwd)
ws=$here/../../tests/e2e/node_modules/ws/wrapper.mjs
[ -f "$ws" ] || { echo "bench: $ws is missing (make deps)" >&2; exit 1; }
source "$here/../lib/driver.bash"
drive node "$here/desktop.mjs" "$build/qorv-base/cmd/qorv-base/qorv-base" "$here/baseline.json" "$tmp" "$ws"
