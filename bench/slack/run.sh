#!/usr/bin/env bash
# Slack events per second from the test Socket Mode server to stored crew messages (one
# listener, runner down), against the same number of messages posted to the crew's messages
# route as the floor, measured the same way in the same run.
set -euo pipefail
build=${1:-build/default}
here=$(cd "$(dirname "$0")" && pwd)
exec node "$here/slack.mjs" "$(cd "$build" && pwd)" "$here/../.."
