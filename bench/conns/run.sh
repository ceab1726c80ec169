#!/usr/bin/env bash
# What 2,000 idle and slow connections, and 300 trickling request bodies, cost the base daemon (threads and resident memory, with
# the per-listener cap and the header time-out) and how long a normal request then waits.
# Each figure with its ratio to baseline.json.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=${1:-$here/../../build/default}
base=$build/qorv-base/cmd/qorv-base/qorv-base
[ -x "$base" ] || { echo "bench: $base is not built" >&2; exit 1; }

source "$here/../lib/base_home.bash"

"$base" daemon --http "127.0.0.1:$port" 2>>"$tmp/daemon.log" &
pid=$!
for _ in $(seq 1000); do grep -q '"url"' "$tmp/s/page.json" 2>/dev/null && break; sleep 0.01; done

figures=$(node "$here/conns.mjs" "$pid" "$port" 2000)
slow=$(node "$here/conns.mjs" "$pid" "$port" 300 bodies)

python3 - "$here/baseline.json" "$figures" "$slow" <<'PY'
import json, sys
base = json.load(open(sys.argv[1]))
got = json.loads(sys.argv[2])
slow = json.loads(sys.argv[3])
got["slowBodyHealthWaitMs"] = slow["healthWaitMs"]
for key, label, unit in [
    ("threads", "daemon threads with 2,000 idle and slow connections", "threads"),
    ("rssKiB", "daemon resident memory with them", "KiB"),
    ("healthWaitMs", "a health request's wait among them", "ms"),
    ("slowBodyHealthWaitMs", "a health request's wait among 300 trickling request bodies", "ms"),
]:
    b = base[key]
    v = got[key]
    print(f"{label}: {v} {unit} ({v / b if b else 0:.2f}x baseline {b} {unit}; lower is better)")
PY
