#!/usr/bin/env bash
# The runner daemon's resident memory over a 10-minute soak of turns and health requests
# (BENCH_SOAK_SECONDS shortens it for a quick try).
set -euo pipefail
build=${1:-build/default}
here=$(cd "$(dirname "$0")" && pwd)
exec node "$here/soak.mjs" "$(cd "$build" && pwd)" "$here/../.."
