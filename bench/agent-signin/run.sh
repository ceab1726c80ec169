#!/usr/bin/env bash
# The coding agents' status listing: GET /v1/settings/agent-logins with stand-in status
# commands of 200 ms each, against one stand-in run as the floor (the checks run at once, so
# the listing should cost little more than its slowest check). Printed with its ratio to
# baseline.json.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=${1:-$here/../../build/default}
exec node "$here/signin.mjs" "$build/qorv-base/cmd/qorv-base/qorv-base" "$here/baseline.json"
