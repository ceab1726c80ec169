#!/usr/bin/env bash
# The runner daemon's whole-system figures: NDJSON event stream throughput to 1 and 16
# followers, and the idle daemon's resident memory with 0 and with 20 fake-agent instances.
set -euo pipefail
build=${1:-build/default}
here=$(cd "$(dirname "$0")" && pwd)
exec node "$here/runner.mjs" "$(cd "$build" && pwd)" "$here/../.."
