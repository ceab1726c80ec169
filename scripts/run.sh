#!/usr/bin/env bash
# Starts the runner and the base daemon for this account; the page is on http://127.0.0.1:3970.
set -euo pipefail
build=${1:-build/default}
echo "the daemons are not built yet" >&2
exit 1
