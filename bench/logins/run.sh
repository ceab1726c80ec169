#!/usr/bin/env bash
# The bots' login list (secrets/list, a query every login matches, 20 shown) over a vault of 500
# logins, on the socket with kept-alive connections, against GET /v1/crews/main on the same
# socket in the same run.
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:-$here/../../build/default}" && pwd)
source "$here/../lib/driver.bash"
drive node "$here/logins.mjs" "$build" "$tmp"
