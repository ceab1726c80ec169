#!/usr/bin/env bash
# The message road: an operator's POST of a message to the bot's stored reply, with the fake
# agent answering at once; 200 messages to one bot, then 200 spread over 8 bots at once.
set -euo pipefail
build=${1:-build/default}
here=$(cd "$(dirname "$0")" && pwd)
exec node "$here/road.mjs" "$(cd "$build" && pwd)" "$here/../.."
