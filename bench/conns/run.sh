#!/usr/bin/env bash
# What 2,000 idle and slow connections cost the base daemon (threads and resident memory, with
# the per-listener cap and the header time-out) and how long a normal request then waits.
# Each figure with its ratio to baseline.json.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=${1:-$here/../../build/default}
base=$build/qorv-base/cmd/qorv-base/qorv-base
[ -x "$base" ] || { echo "bench: $base is not built" >&2; exit 1; }

tmp=$(mktemp -d /tmp/qn-XXXX)
pid=
cleanup() { [ -n "$pid" ] && kill "$pid" 2>/dev/null; wait 2>/dev/null; rm -rf "$tmp"; }
trap cleanup EXIT
export QORV_BASE_HOME=$tmp/home LOCALAPPDATA=$tmp/local XDG_CONFIG_HOME=$tmp/config
export QORV_BASE_HOST=unix://$tmp/s/qorv-base.sock VANTREL_HOST=unix://$tmp/v.sock
unset QORV_LAUNCHER INVOCATION_ID
port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')

"$base" daemon --http "127.0.0.1:$port" 2>>"$tmp/daemon.log" &
pid=$!
for _ in $(seq 1000); do grep -q '"url"' "$tmp/s/page.json" 2>/dev/null && break; sleep 0.01; done

figures=$(node "$here/conns.mjs" "$pid" "$port" 2000)

python3 - "$here/baseline.json" "$figures" <<'PY'
import json, sys
base = json.load(open(sys.argv[1]))
got = json.loads(sys.argv[2])
for key, label, unit in [
    ("threads", "daemon threads with 2,000 idle and slow connections", "threads"),
    ("rssKiB", "daemon resident memory with them", "KiB"),
    ("healthWaitMs", "a health request's wait among them", "ms"),
]:
    b = base[key]
    v = got[key]
    print(f"{label}: {v} {unit} ({v / b if b else 0:.2f}x baseline {b} {unit}; lower is better)")
PY
