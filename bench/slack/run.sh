#!/usr/bin/env bash
# Slack events per second from the test Socket Mode server to stored crew messages (one
# listener, runner down), against the same number of messages posted to the crew's messages
# route as the floor, measured the same way in the same run.
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:-$here/../../build/default}" && pwd)
source "$here/../lib/driver.bash"
drive node "$here/slack.mjs" "$build" "$here/../.." "$tmp"
