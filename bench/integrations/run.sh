#!/usr/bin/env bash
# The bots' relay: a relayed call whose answer is a 120 KB JSON array holding the token about
# 900 times, a new connection per call, against a minimal Node relay doing the same per-call
# work, in alternated rounds. Printed with its ratio to baseline.json.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=${1:-$here/../../build/default}
exec node "$here/relay.mjs" "$build/qorv-base/cmd/qorv-base/qorv-base" "$here/baseline.json"
