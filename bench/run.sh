#!/usr/bin/env bash
# Runs every built benchmark (programs named bench_* in the build tree) and every driver
# script (bench/<area>/*.sh), each printing its figures and the ratio to its baseline.
set -uo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/default}
[ -d "$build/bench" ] || { echo "bench: $build/bench is not built" >&2; exit 1; }

failed=0
while IFS= read -r prog; do
  echo "== ${prog#"$build"/}"
  "$prog" || { echo "bench: $prog failed" >&2; failed=1; }
done < <(find "$build/bench" -type f -name 'bench_*' -perm -u+x | sort)

while IFS= read -r script; do
  echo "== $script"
  bash "$script" "$build" || { echo "bench: $script failed" >&2; failed=1; }
done < <(find bench -mindepth 2 -maxdepth 2 -name '*.sh' | sort)

exit $failed
