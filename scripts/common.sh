# What run.sh, start.sh and stop.sh share: the programs, the per-account folder and the
# endpoint both daemons meet on. Sourced with the build folder as $1.
build=${1:-build/default}
vantrel=$build/vantrel/cmd/vantrel/vantrel
base=$build/qorv-base/cmd/qorv-base/qorv-base
account=${LOCALAPPDATA:-${XDG_CACHE_HOME:-$HOME/.cache}}/qorv
logs=$account/logs
# Both programs meet on VANTREL_HOST, else on the runner's default endpoint, a named pipe (on
# Linux an owner-only socket that stands in for it).

need_programs() {
  for p in "$vantrel" "$base"; do
    [ -x "$p" ] || { echo "$0: $p is not built" >&2; exit 1; }
  done
}

# Waits until the base answers with its page, or its process has ended (status 1).
await_page() {
  local pid=$1
  for _ in $(seq 1 200); do
    "$base" status 2>/dev/null | grep -q '^page: ' && return 0
    kill -0 "$pid" 2>/dev/null || return 1
    sleep 0.1
  done
  return 1
}
