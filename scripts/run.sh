#!/usr/bin/env bash
# Starts the runner and the base daemon for this account in the background, with their logs in
# the per-account folder, and prints the page's address.
set -euo pipefail
build=${1:-build/default}
vantrel=$build/vantrel/cmd/vantrel/vantrel
base=$build/qorv-base/cmd/qorv-base/qorv-base
for p in "$vantrel" "$base"; do
  [ -x "$p" ] || { echo "run: $p is not built" >&2; exit 1; }
done

account=${LOCALAPPDATA:-${XDG_CACHE_HOME:-$HOME/.cache}}/qorv
logs=$account/logs
mkdir -p -m 0700 "$account" "$logs"
# Both programs meet on a socket here; the runner's default named pipe exists only on Windows.
export VANTREL_HOST=${VANTREL_HOST:-unix://$account/vantrel.sock}

if "$vantrel" ps --host "$VANTREL_HOST" >/dev/null 2>&1; then
  echo "vantrel is already running on $VANTREL_HOST"
else
  nohup "$vantrel" daemon --host "$VANTREL_HOST" >>"$logs/vantrel.log" 2>&1 </dev/null &
  echo "vantrel started (pid $!), log $logs/vantrel.log"
fi

if "$base" status >/dev/null 2>&1; then
  echo "qorv-base is already running"
else
  nohup "$base" daemon --log "$logs/qorv-base.log" >/dev/null 2>&1 </dev/null &
  pid=$!
  echo "qorv-base started (pid $pid), log $logs/qorv-base.log"
  for _ in $(seq 1 100); do
    "$base" status 2>/dev/null | grep -q '^page: ' && break
    kill -0 "$pid" 2>/dev/null || { echo "qorv-base ended; see $logs/qorv-base.log" >&2; tail -n 5 "$logs/qorv-base.log" >&2; exit 1; }
    sleep 0.1
  done
fi
"$base" status
