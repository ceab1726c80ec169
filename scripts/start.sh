#!/usr/bin/env bash
# Starts the runner and the base daemon for this account in the background, with their logs in
# the per-account folder, and prints the page's address. make stop ends them.
set -euo pipefail
source "$(dirname "$0")/common.sh"
need_programs
mkdir -p -m 0700 "$account" "$logs"

if "$vantrel" ps >/dev/null 2>&1; then
  echo "vantrel is already running"
else
  nohup "$vantrel" daemon >>"$logs/vantrel.log" 2>&1 </dev/null &
  echo $! >"$account/vantrel.pid"
  echo "vantrel started (pid $!), log $logs/vantrel.log"
fi

if "$base" status >/dev/null 2>&1; then
  echo "qorv-base is already running"
else
  nohup "$base" daemon --log "$logs/qorv-base.log" >/dev/null 2>&1 </dev/null &
  pid=$!
  echo "$pid" >"$account/qorv-base.pid"
  echo "qorv-base started (pid $pid), log $logs/qorv-base.log"
  await_page "$pid" || { echo "qorv-base ended; see $logs/qorv-base.log" >&2; tail -n 5 "$logs/qorv-base.log" >&2; exit 1; }
fi
"$base" status
