#!/usr/bin/env bash
# The bots' login list (secrets/list, a query every login matches, 20 shown) over a vault of 500
# logins, on the socket with kept-alive connections, against GET /v1/crews/main on the same
# socket in the same run.
set -euo pipefail
build=${1:-build/default}
here=$(cd "$(dirname "$0")" && pwd)
exec node "$here/logins.mjs" "$(cd "$build" && pwd)"
