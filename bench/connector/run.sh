#!/usr/bin/env bash
# Bots' Gmail searches per second through the base's per-bot search route (the test Google
# answering each after 20 ms, 8 in flight), against the same searches sent straight to the test
# Google as the floor, in the same run.
set -euo pipefail
build=${1:-build/default}
here=$(cd "$(dirname "$0")" && pwd)
exec node "$here/connector.mjs" "$(cd "$build" && pwd)" "$here/../.."
