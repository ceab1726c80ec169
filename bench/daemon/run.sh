#!/usr/bin/env bash
# The daemon's whole-system figures: time from start to page.json, GET /v1/health requests per
# second on the unix socket and on loopback TCP (kept-alive connections), and the idle daemon's
# resident memory. Each figure is printed with its ratio to baseline.json.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=${1:-$here/../../build/default}
base=$build/qorv-base/cmd/qorv-base/qorv-base
[ -x "$base" ] || { echo "bench: $base is not built" >&2; exit 1; }

source "$here/../lib/base_home.bash"

now_ms() { date +%s%3N; }
# Start to page.json, best of five starts (the first one also creates the database).
best=
for i in 1 2 3 4 5; do
  rm -f "$tmp/s/page.json"
  t0=$(now_ms)
  "$base" daemon --http "127.0.0.1:$port" 2>>"$tmp/daemon.log" &
  pid=$!
  while ! grep -q '"url"' "$tmp/s/page.json" 2>/dev/null; do sleep 0.002; done
  t=$(( $(now_ms) - t0 ))
  [ -z "$best" ] || [ "$t" -lt "$best" ] && best=$t
  [ "$i" -lt 5 ] && { kill "$pid"; wait "$pid" || true; pid=; }
done
start_ms=$best

sleep 1
rss=$(awk '/^VmRSS:/ {print $2}' "/proc/$pid/status")

unix_rate=$(node "$here/load.mjs" --socket "$tmp/s/qorv-base.sock" --seconds 5 | python3 -c 'import json,sys; print(json.load(sys.stdin)["requestsPerSecond"])')
if command -v wrk >/dev/null; then
  tcp_rate=$(wrk -t2 -c8 -d5s "http://127.0.0.1:$port/v1/health" | awk '/^Requests\/sec:/ {printf "%d", $2}')
else
  tcp_rate=$(node "$here/load.mjs" --port "$port" --seconds 5 | python3 -c 'import json,sys; print(json.load(sys.stdin)["requestsPerSecond"])')
fi

python3 - "$here/baseline.json" "$start_ms" "$unix_rate" "$tcp_rate" "$rss" <<'PY'
import json, sys
base = json.load(open(sys.argv[1]))
figures = [
    ("startToPageMs", "start to page.json", int(sys.argv[2]), "ms", False),
    ("healthUnixPerSecond", "GET /v1/health on the unix socket", int(sys.argv[3]), "req/s", True),
    ("healthTcpPerSecond", "GET /v1/health on loopback TCP", int(sys.argv[4]), "req/s", True),
    ("idleRssKiB", "idle resident memory", int(sys.argv[5]), "KiB", False),
]
for key, label, value, unit, higher_better in figures:
    b = base[key]
    ratio = value / b if b else 0
    better = "higher is better" if higher_better else "lower is better"
    print(f"{label}: {value} {unit} ({ratio:.2f}x baseline {b} {unit}; {better})")
PY
