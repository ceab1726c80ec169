#!/usr/bin/env bash
# qorv-base.exe under Wine beside the Linux qorv-base in the same run: from the start of the
# daemon to its page file, and GET /v1/health requests per second with the runner up. Wine's own
# overhead is not ours to fix; the figures are for regressions.
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=${1:-$here/../../build/default}
windows=${QORV_WINDOWS_BUILD:-$here/../../build/windows}
command -v wine >/dev/null || { echo "bench: wine is missing (make deps)" >&2; exit 1; }
tmp=$(mktemp -d /tmp/qwb-XXXXXX)
cleanup() {
  if [ -n "${driver:-}" ]; then kill "$driver" 2>/dev/null || true; wait "$driver" 2>/dev/null || true; fi
  WINEPREFIX=$tmp/prefix wineserver -k 2>/dev/null || true
  rm -rf "$tmp"
}
trap cleanup EXIT
trap 'exit 130' INT TERM
timeout -k 10 600 node "$here/windows.mjs" "$build" "$windows" "$here/baseline.json" "$tmp" 3>&- 4>&- 5>&- 6>&- 7>&- 8>&- 9>&- &
driver=$!
wait "$driver"
rc=$?
driver=
exit $rc
