#!/usr/bin/env bash
# The tool server's figures against a running base: tool calls per second through one
# qorv-base mcp process (qorv_base_list_bots, one call at a time) and its start to the first
# answer, with `qorv-base version` as the floor. Each figure with its ratio to baseline.json.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=${1:-$here/../../build/default}
base=$build/qorv-base/cmd/qorv-base/qorv-base
[ -x "$base" ] || { echo "bench: $base is not built" >&2; exit 1; }

source "$here/../lib/base_home.bash"
export QORV_BASE_CREW=main QORV_BASE_AGENT=core

"$base" daemon --http "127.0.0.1:$port" 2>>"$tmp/daemon.log" &
pid=$!
for _ in $(seq 1000); do grep -q '"url"' "$tmp/s/page.json" 2>/dev/null && break; sleep 0.01; done

figures=$(node "$here/calls.mjs" "$base" 5)

python3 - "$here/baseline.json" "$figures" <<'PY'
import json, sys
base = json.load(open(sys.argv[1]))
got = json.loads(sys.argv[2])
figures = [
    ("callsPerSecond", "qorv_base_list_bots calls through one qorv-base mcp", "calls/s", True),
    ("startMs", "qorv-base mcp start to its first answer", "ms", False),
    ("versionMs", "qorv-base version, start to end (the floor)", "ms", False),
]
for key, label, unit, higher_better in figures:
    b = base[key]
    value = got[key]
    ratio = value / b if b else 0
    better = "higher is better" if higher_better else "lower is better"
    print(f"{label}: {value} {unit} ({ratio:.2f}x baseline {b} {unit}; {better})")
PY
