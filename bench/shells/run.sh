#!/usr/bin/env bash
# The web terminals' figures: `cat` of a 100 MB file in a shell as seen by a WebSocket client,
# against the same `cat` into a bare pseudo-terminal, and the keystroke round trip from an input
# message to its echo. Each figure is printed with its ratio to baseline.json.
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:-$here/../../build/default}" && pwd)
ws=$here/../../tests/e2e/node_modules/ws/wrapper.mjs
[ -f "$ws" ] || { echo "bench: $ws is missing (make deps)" >&2; exit 1; }
command -v tmux >/dev/null || { echo "bench: tmux is missing" >&2; exit 1; }
source "$here/../lib/driver.bash"
# The daemon's private tmux server outlives the daemon.
cleanup_more() { timeout 10 tmux -S "$tmp/.qorv/shell/tmux.sock" kill-server >/dev/null 2>&1 || true; }
drive node "$here/shells.mjs" "$build/qorv-base/cmd/qorv-base/qorv-base" "$here/baseline.json" "$tmp" "$ws"
