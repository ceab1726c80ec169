#!/usr/bin/env bash
# Bots' Gmail searches per second through the base's per-bot search route (the test Google
# answering each after 20 ms, 8 in flight), against the same searches sent straight to the test
# Google as the floor, in the same run.
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:-$here/../../build/default}" && pwd)
source "$here/../lib/driver.bash"
drive node "$here/connector.mjs" "$build" "$here/../.." "$tmp"
