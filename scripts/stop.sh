#!/usr/bin/env bash
# Stops the daemons that make start left in the background, and waits for them to end.
set -uo pipefail
source "$(dirname "$0")/common.sh"

stop_one() {
  local name=$1 program=$2 file=$account/$1.pid
  local pid
  pid=$(cat "$file" 2>/dev/null) || { echo "$name is not running (no $file)"; return; }
  # Only the process that start.sh left there, not one that took its number since.
  if [ -n "$pid" ] && [ "$(readlink "/proc/$pid/exe" 2>/dev/null)" = "$(readlink -f "$program")" ]; then
    kill -TERM "$pid"
    for _ in $(seq 1 100); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
    kill -0 "$pid" 2>/dev/null && { echo "$name (pid $pid) did not end" >&2; return 1; }
    echo "$name stopped (pid $pid)"
  else
    echo "$name is not running"
  fi
  rm -f "$file"
}

stop_one qorv-base "$base"
stop_one vantrel "$vantrel"
