#!/usr/bin/env bash
# Runs the runner and the base daemon in the foreground: both logs in this terminal, each line
# prefixed with its program's name; Ctrl-C stops both. make start runs them in the background.
set -uo pipefail
source "$(dirname "$0")/common.sh"
need_programs
mkdir -p -m 0700 "$account"

if "$vantrel" ps >/dev/null 2>&1 || "$base" status >/dev/null 2>&1; then
  echo "run: the daemons are already running in the background; make stop ends them" >&2
  exit 1
fi

"$vantrel" daemon > >(sed -u 's/^/vantrel: /') 2>&1 </dev/null &
vpid=$!
# The base's log lines name it already.
"$base" daemon > >(sed -u '/^qorv-base: /!s/^/qorv-base: /') 2>&1 </dev/null &
bpid=$!

stopping=
stop() {
  [ -n "$stopping" ] && return
  stopping=1
  kill -TERM "$bpid" "$vpid" 2>/dev/null
}
trap 'stop' INT TERM

if await_page "$bpid"; then
  echo "run: $("$base" status | grep '^page: ') (Ctrl-C stops both)"
fi
# The first daemon to end ends the other.
wait -n "$vpid" "$bpid"
status=$?
stop
wait "$vpid" "$bpid" 2>/dev/null
[ -n "$stopping" ] && [ "$status" -ge 128 ] && status=0
exit "$status"
