#!/usr/bin/env bash
# The runner daemon's whole-system figures: NDJSON event stream throughput to 1 and 16
# followers, the idle daemon's resident memory with 0 and with 20 fake-agent instances, and its
# peak resident memory while 1 GB of agent output streams through one instance, with no follower
# and with one slow follower.
set -euo pipefail
build=${1:-build/default}
here=$(cd "$(dirname "$0")" && pwd)
exec node "$here/runner.mjs" "$(cd "$build" && pwd)" "$here/../.."
