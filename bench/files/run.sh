#!/usr/bin/env bash
# The file browser's figures: listing a folder of 10,000 entries, downloading a 1 GB file (with
# `cat` to /dev/null as the floor) and a folder of 10,000 small files as a zip, each with the
# daemon's peak resident memory while it ran. Each figure is printed with its ratio to
# baseline.json.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=${1:-$here/../../build/default}
exec node "$here/files.mjs" "$build/qorv-base/cmd/qorv-base/qorv-base" "$here/baseline.json"
