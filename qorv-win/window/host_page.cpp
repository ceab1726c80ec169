#include "qorv-win/window/host_page.h"

namespace qorvwin::window {

const std::string_view kHostPage = R"html(<!doctype html>
<html>
<head>
<meta charset="utf-8">
<title></title>
<style>html, body { margin: 0; height: 100%; overflow: hidden; } iframe { border: 0; width: 100%; height: 100%; display: block; }</style>
</head>
<body>
<iframe id="f" sandbox="allow-scripts allow-forms allow-modals allow-popups"></iframe>
<script>
const frame = document.getElementById('f');
let seen = -1, shown = -1;
frame.addEventListener('load', () => {});
window.addEventListener('message', async (e) => {
  if (e.source !== frame.contentWindow || !e.data || e.data.qorvCall === undefined) return;
  const { qorvCall, name, args } = e.data;
  let reply;
  try {
    const r = await fetch('call', { method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify({ name, args }) });
    const answer = await r.json();
    reply = r.ok ? { qorvReply: qorvCall, result: answer.result } : { qorvReply: qorvCall, error: answer.error };
  } catch (err) {
    reply = { qorvReply: qorvCall, error: String(err) };
  }
  frame.contentWindow.postMessage(reply, '*');
});
function show(s) {
  document.title = s.title;
  if (s.closed) {
    frame.removeAttribute('srcdoc');
    frame.src = 'about:blank';
    return;
  }
  if (s.doc === shown) return;
  shown = s.doc;
  if (s.kind === 'url') {
    frame.removeAttribute('srcdoc');
    frame.src = s.url;
  } else {
    frame.srcdoc = s.html;
  }
}
(async () => {
  for (;;) {
    try {
      const r = await fetch('state?v=' + seen);
      const s = await r.json();
      seen = s.v;
      show(s);
      if (s.closed) return;
    } catch {
      await new Promise((res) => setTimeout(res, 500));
    }
  }
})();
</script>
</body>
</html>
)html";

const std::string_view kBridgeScript = R"js((() => {
  const calls = new Map();
  let next = 0;
  window.addEventListener('message', (e) => {
    if (e.source !== window.parent || !e.data || e.data.qorvReply === undefined) return;
    const c = calls.get(e.data.qorvReply);
    if (!c) return;
    calls.delete(e.data.qorvReply);
    if (e.data.error !== undefined) c.reject(new Error(e.data.error));
    else c.resolve(e.data.result);
  });
  for (const name of __NAMES__) {
    window[name] = (...args) => new Promise((resolve, reject) => {
      const id = ++next;
      calls.set(id, { resolve, reject });
      window.parent.postMessage({ qorvCall: id, name, args }, '*');
    });
  }
})();)js";

}  // namespace qorvwin::window
