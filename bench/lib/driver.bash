# Sourced by the run.sh of a benchmark whose Node driver does the work: a throw-away folder in
# $tmp, and `drive COMMAND...` runs the driver under a time limit ($limit seconds, 300 unless
# set) in the background, so that a signal reaches the trap at once. Every way out ends the
# driver and each process whose pid it wrote into $tmp/pids, runs cleanup_more when the run.sh
# defines it, and removes the folder. (Not named *.sh: bench/run.sh runs those.)
set -uo pipefail
tmp=$(mktemp -d /tmp/qb-XXXXXX)
driver=
cleanup() {
  if [ -n "$driver" ]; then kill "$driver" 2>/dev/null || true; wait "$driver" 2>/dev/null || true; fi
  if [ -s "$tmp/pids" ]; then
    while read -r p; do kill "$p" 2>/dev/null || true; done < "$tmp/pids"
  fi
  if declare -F cleanup_more >/dev/null; then cleanup_more; fi
  rm -rf "$tmp"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

drive() {
  # Inherited descriptors other than the standard three are closed so no pipe outlives the run.
  timeout -k 10 "${limit:-300}" "$@" 3>&- 4>&- 5>&- 6>&- 7>&- 8>&- 9>&- &
  driver=$!
  wait "$driver"
  local rc=$?
  driver=
  return $rc
}
