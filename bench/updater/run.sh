#!/usr/bin/env bash
# POST /v1/update/check with five programs installed and up to date (about 200 MB to hash),
# against the floor of the same run: sha256sum of the same files, the runner's version and one
# fetch of the manifest.
set -euo pipefail
build=${1:-build/default}
here=$(cd "$(dirname "$0")" && pwd)
exec node "$here/updater.mjs" "$(cd "$build" && pwd)" "$here/../.."
