#!/usr/bin/env bash
# The tunnel's figures against the test hub on loopback: GET /v1/health over 16 concurrent
# streams and a 100 MB download through one stream, each beside the same request on the page
# listener as the floor, the daemon's resident memory with 256 open streams and its peak memory
# and threads while the hub opens 8,000 streams against the session's cap. Each figure
# is printed with its ratio to baseline.json.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=${1:-$here/../../build/default}
exec node "$here/tunnel.mjs" "$build/qorv-base/cmd/qorv-base/qorv-base" "$here/baseline.json"
