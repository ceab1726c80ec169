#!/usr/bin/env bash
# The message road: an operator's POST of a message to the bot's stored reply, with the fake
# agent answering at once; 200 messages to one bot, then 200 spread over 8 bots at once.
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:-$here/../../build/default}" && pwd)
source "$here/../lib/driver.bash"
limit=900
drive node "$here/road.mjs" "$build" "$here/../.." "$tmp"
