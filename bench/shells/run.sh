#!/usr/bin/env bash
# The web terminals' figures: `cat` of a 100 MB file in a shell as seen by a WebSocket client,
# against the same `cat` into a bare pseudo-terminal, and the keystroke round trip from an input
# message to its echo. Each figure is printed with its ratio to baseline.json.
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=${1:-$here/../../build/default}
ws=$here/../../tests/e2e/node_modules/ws/wrapper.mjs
[ -f "$ws" ] || { echo "bench: $ws is missing (make deps)" >&2; exit 1; }
command -v tmux >/dev/null || { echo "bench: tmux is missing" >&2; exit 1; }

tmp=$(mktemp -d /tmp/qs-XXXXXX)
# The daemon's private tmux server outlives the daemon, so every way out ends both.
cleanup() {
  if [ -n "${driver:-}" ]; then kill "$driver" 2>/dev/null || true; wait "$driver" 2>/dev/null || true; fi
  if [ -s "$tmp/daemon.pid" ]; then kill "$(cat "$tmp/daemon.pid")" 2>/dev/null || true; fi
  timeout 10 tmux -S "$tmp/.qorv/shell/tmux.sock" kill-server >/dev/null 2>&1 || true
  rm -rf "$tmp"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# Inherited descriptors other than the standard three are closed so no pipe outlives the run.
timeout -k 10 300 node "$here/shells.mjs" "$build/qorv-base/cmd/qorv-base/qorv-base" "$here/baseline.json" "$tmp" "$ws" \
  3>&- 4>&- 5>&- 6>&- 7>&- 8>&- 9>&- &
# Waited for in the background so a signal reaches the trap at once.
driver=$!
wait "$driver"
rc=$?
driver=
exit $rc
