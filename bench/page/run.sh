#!/usr/bin/env bash
# The operator page's figures: the gzipped size of its main script (the terminal view must be a
# chunk of its own), the render of a chat of 5,000 journal events, the settings' Mailbox tab
# over 5,000 messages and the terminal page's key-to-frame latency in headless Chromium. Each
# figure is printed with its ratio to baseline.json.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=${1:-$here/../../build/default}
dist=$build/qorv-base/internal/server/ui/dist
[ -f "$dist/index.html" ] || { echo "bench: $dist is not built" >&2; exit 1; }

main=$(ls "$dist"/assets/index-*.js)
gz=$(gzip -9c "$main" | wc -c)
ls "$dist"/assets/ShellPage-*.js >/dev/null || { echo "bench: no ShellPage chunk" >&2; exit 1; }
grep -q 'ShellPage' "$main" || { echo "bench: the main script does not load the terminal chunk" >&2; exit 1; }
render=$(node "$here/render.mjs" "$dist" 5000)
mailbox=$(node "$here/mailbox.mjs" "$dist" 5000)
terminal=$(node "$here/terminal.mjs" "$dist" 60)

python3 - "$here/baseline.json" "$gz" "$render" "$mailbox" "$terminal" <<'PY'
import json, sys
base = json.load(open(sys.argv[1]))
r = json.loads(sys.argv[3])
m = json.loads(sys.argv[4])
k = json.loads(sys.argv[5])
figures = [
    ("mainScriptGzipBytes", "main script, gzipped (limit 409600)", int(sys.argv[2]), "bytes"),
    ("firstViewMs", "chat of 5000 events: first view", r["firstViewMs"], "ms"),
    ("wholeChatMs", f"chat of 5000 events: every earlier page ({r['items']} items)", r["wholeChatMs"], "ms"),
    ("typingMedianMs", "typing with the whole chat held, median key to frame", round(r["typing"]["median"], 1), "ms"),
    ("typingP90Ms", "typing, 90th percentile", round(r["typing"]["p90"], 1), "ms"),
    ("scrollMaxFrameMs", "scrolling the whole chat, slowest frame", round(r["scrolling"]["max"], 1), "ms"),
    ("mailboxTabMs", f"settings Mailbox tab of {m['messages']} messages, choice to newest shown", m["mailboxMs"], "ms"),
    ("terminalKeyMedianMs", "terminal page, median key to frame", round(k["page"]["median"], 1), "ms"),
    ("terminalKeyP90Ms", "terminal page, 90th percentile key to frame", round(k["page"]["p90"], 1), "ms"),
]
for key, label, value, unit in figures:
    b = base[key]
    print(f"{label}: {value} {unit} ({value / b:.2f}x baseline {b} {unit}; lower is better)")
print(f"Mailbox tab against a plain DOM list of the same messages: {m['mailboxMs'] / m['floorMs']:.2f}x "
      f"(floor {m['floorMs']} ms; goal at most 3x)")
for q in ("median", "p90"):
    print(f"terminal page against a bare xterm.js page, {q} key to frame: {k['page'][q] / k['bare'][q]:.2f}x "
          f"(bare {round(k['bare'][q], 1)} ms; goal within 1.5x)")
PY
