#!/usr/bin/env bash
# The HTTP core's figures, with the real daemons as a user runs them, against peers in the same
# run: GET /v1/health over 16 kept-alive connections (loopback TCP and the unix socket) with the
# runner up against the same route with the runner down, and a new connection per request from
# 64 clients against Go's net/http and nginx answering the same JSON. Rounds alternate between
# the servers; each figure is the median of its rounds.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:-$here/../../build/default}" && pwd)
base=$build/qorv-base/cmd/qorv-base/qorv-base
runner=$build/vantrel/cmd/vantrel/vantrel
load=$build/bench/serving/serving_load
for p in "$base" "$runner" "$load"; do [ -x "$p" ] || { echo "bench: $p is not built" >&2; exit 1; }; done
rounds=${BENCH_ROUNDS:-5}
seconds=${BENCH_SECONDS:-2}

# The peers are Debian packages that only this benchmark needs.
missing=()
command -v go >/dev/null || missing+=(golang-go)
command -v curl >/dev/null || missing+=(curl)
command -v nginx >/dev/null || [ -x /usr/sbin/nginx ] || missing+=(nginx)
if ((${#missing[@]})); then
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo=sudo
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi
nginx=$(command -v nginx || echo /usr/sbin/nginx)

tmp=$(mktemp -d /tmp/qs-XXXX)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$tmp"
}
trap cleanup EXIT
freePort() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }
waitFor() {  # a file or socket that shows a server is up
  for _ in $(seq 1 1000); do [ -e "$1" ] && return 0; sleep 0.01; done
  echo "bench: $1 did not appear" >&2
  exit 1
}

GOCACHE=$tmp/go/cache GOPATH=$tmp/go/path go build -o "$tmp/peer" "$here/peer.go"

unset QORV_LAUNCHER INVOCATION_ID
"$runner" daemon --host "unix://$tmp/v.sock" --state "$tmp/v.state.json" 2>"$tmp/vantrel.log" &
pids+=($!)
waitFor "$tmp/v.sock"

# Two base daemons: one whose runner is up, one whose runner socket has nobody behind it.
startBase() {  # name runner-endpoint port
  local d=$tmp/$1
  QORV_BASE_HOME=$d/home LOCALAPPDATA=$d/local XDG_CONFIG_HOME=$d/config \
    QORV_BASE_HOST=unix://$d/s/qorv-base.sock VANTREL_HOST=$2 \
    "$base" daemon --http "127.0.0.1:$3" 2>"$d.log" &
  pids+=($!)
  waitFor "$d/s/page.json"
  until grep -q '"url"' "$d/s/page.json" 2>/dev/null; do sleep 0.01; done
}
upPort=$(freePort) downPort=$(freePort)
startBase up "unix://$tmp/v.sock" "$upPort"
startBase down "unix://$tmp/nobody.sock" "$downPort"

body=$(curl -sf "http://127.0.0.1:$upPort/v1/health")
case $body in *'"vantrel":"ok"'*) ;; *) echo "bench: the runner is not up: $body" >&2; exit 1 ;; esac
goPort=$(freePort) nginxPort=$(freePort)
"$tmp/peer" -tcp "127.0.0.1:$goPort" -unix "$tmp/go.sock" -body "$body"$'\n' 2>"$tmp/peer.log" &
pids+=($!)
waitFor "$tmp/go.sock"

mkdir -p "$tmp/nginx"
quoted=${body//\\/\\\\}
cat >"$tmp/nginx/nginx.conf" <<CONF
worker_processes auto;
pid $tmp/nginx/nginx.pid;
error_log $tmp/nginx/error.log;
daemon off;
events { worker_connections 4096; }
http {
  access_log off;
  client_body_temp_path $tmp/nginx/body;
  proxy_temp_path $tmp/nginx/proxy;
  fastcgi_temp_path $tmp/nginx/fastcgi;
  uwsgi_temp_path $tmp/nginx/uwsgi;
  scgi_temp_path $tmp/nginx/scgi;
  server {
    listen 127.0.0.1:$nginxPort;
    location = /v1/health { default_type application/json; add_header X-Content-Type-Options nosniff; return 200 '$quoted
'; }
  }
}
CONF
"$nginx" -p "$tmp/nginx" -c "$tmp/nginx/nginx.conf" 2>"$tmp/nginx/stderr" &
pids+=($!)
waitFor "$tmp/nginx/nginx.pid"
until curl -sf "http://127.0.0.1:$nginxPort/v1/health" >/dev/null; do sleep 0.01; done

# name: what the load generator is pointed at
declare -A target=(
  [kept_up_tcp]="--tcp 127.0.0.1:$upPort --conns 16"
  [kept_down_tcp]="--tcp 127.0.0.1:$downPort --conns 16"
  [kept_up_unix]="--unix $tmp/up/s/qorv-base.sock --conns 16"
  [kept_down_unix]="--unix $tmp/down/s/qorv-base.sock --conns 16"
  [kept_go_tcp]="--tcp 127.0.0.1:$goPort --conns 16"
  [kept_go_unix]="--unix $tmp/go.sock --conns 16"
  [new_up_tcp]="--tcp 127.0.0.1:$upPort --conns 64 --new"
  [new_go_tcp]="--tcp 127.0.0.1:$goPort --conns 64 --new"
  [new_nginx_tcp]="--tcp 127.0.0.1:$nginxPort --conns 64 --new"
)
order=(kept_up_tcp kept_down_tcp kept_go_tcp kept_up_unix kept_down_unix kept_go_unix new_up_tcp new_go_tcp new_nginx_tcp)
: >"$tmp/rounds"
for r in $(seq 1 "$rounds"); do
  # Each round starts at another server, so no one always runs first or last.
  n=${#order[@]}
  for i in $(seq 0 $((n - 1))); do
    name=${order[$(((i + r) % n))]}
    # shellcheck disable=SC2086
    out=$("$load" ${target[$name]} --seconds "$seconds")
    echo "$name $out" >>"$tmp/rounds"
  done
done

python3 - "$tmp/rounds" "$here/baseline.json" <<'PY'
import json, statistics, sys
runs = {}
for line in open(sys.argv[1]):
    name, out = line.split(" ", 1)
    o = json.loads(out)
    runs.setdefault(name, []).append(o["requestsPerSecond"])
    if o["errors"]:
        print(f"bench: {name} had {o['errors']} failed requests", file=sys.stderr)
m = {k: int(statistics.median(v)) for k, v in runs.items()}
base = json.load(open(sys.argv[2]))
def line(label, value, goal):
    print(f"{label}: {value}")
    print(f"  {goal}")
for net in ("tcp", "unix"):
    up, down, go = m[f"kept_up_{net}"], m[f"kept_down_{net}"], m[f"kept_go_{net}"]
    print(f"GET /v1/health, 16 kept-alive connections, {'loopback TCP' if net == 'tcp' else 'unix socket'}:")
    print(f"  runner up {up} req/s (goal >= 50000; {up / 50000:.2f}x the goal)")
    print(f"  runner up / runner down {down}: {up / down:.2f} (goal >= 0.8)")
    print(f"  runner up / Go's net/http {go}: {up / go:.2f} (peer, no goal)")
new, go, ng = m["new_up_tcp"], m["new_go_tcp"], m["new_nginx_tcp"]
print("GET /v1/health, a new connection per request, 64 clients, loopback TCP:")
print(f"  qorv-base {new} req/s / Go's net/http {go}: {new / go:.2f} (goal >= 0.5)")
print(f"  qorv-base / nginx {ng}: {new / ng:.2f} (peer, no goal)")
for key, value in (("healthKeptUpTcp", m["kept_up_tcp"]), ("healthKeptUpUnix", m["kept_up_unix"]), ("healthNewConnTcp", new)):
    b = base.get(key)
    if b:
        print(f"  {key}: {value} req/s, {value / b:.2f}x baseline {b} (higher is better)")
PY
