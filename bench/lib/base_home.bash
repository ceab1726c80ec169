# Sourced by the benchmarks that drive one qorv-base daemon: a throw-away home in $tmp with the
# daemon's variables pointing into it, a free loopback port in $port, and a clean-up on exit that
# ends the daemon in $pid and removes the home. (Not named *.sh: bench/run.sh runs those.)
tmp=$(mktemp -d /tmp/qbench-XXXX)
pid=
cleanup() { [ -n "$pid" ] && kill "$pid" 2>/dev/null; wait 2>/dev/null; rm -rf "$tmp"; }
trap cleanup EXIT
export QORV_BASE_HOME=$tmp/home LOCALAPPDATA=$tmp/local XDG_CONFIG_HOME=$tmp/config
export QORV_BASE_HOST=unix://$tmp/s/qorv-base.sock VANTREL_HOST=unix://$tmp/v.sock
# The update check at start stays on this computer.
export QORV_HUB_URL=http://127.0.0.1:9
unset QORV_LAUNCHER INVOCATION_ID
port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
