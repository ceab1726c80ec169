// Key-to-frame latency on the terminal page: a key pressed in the page's terminal, echoed by a
// stand-in shell socket, until the frame after the echo is written; beside a bare xterm.js page
// with the same renderer and add-ons on the same socket, in the same run. Medians and p90s.
// usage: node terminal.mjs DIST_FOLDER [KEYS]
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { WebSocketServer } from '../../tests/fakes/hub/node_modules/ws/wrapper.mjs';
import { browser as launch, json, servePage } from './serve.mjs';

const dist = process.argv[2];
const keys = Number(process.argv[3] ?? 60);
const modules = path.join(path.dirname(fileURLToPath(import.meta.url)), '../../web/node_modules/@xterm');
const scripts = ['xterm/lib/xterm.js', 'addon-fit/lib/addon-fit.js', 'addon-web-links/lib/addon-web-links.js', 'addon-unicode11/lib/addon-unicode11.js', 'addon-webgl/lib/addon-webgl.js', 'addon-canvas/lib/addon-canvas.js'];

const bare = `<!doctype html><html><head><link rel="stylesheet" href="/xterm/xterm/css/xterm.css">
<style>html,body,#t{height:100%;margin:0;background:#000}</style>
${scripts.map((s) => `<script src="/xterm/${s}"></script>`).join('')}</head><body><div id="t"></div><script>
const term = new Terminal({ cursorBlink: true, fontSize: 13, scrollback: 5000, allowProposedApi: true, fontFamily: 'monospace' });
const fit = new FitAddon.FitAddon();
term.loadAddon(fit); term.loadAddon(new WebLinksAddon.WebLinksAddon());
term.loadAddon(new Unicode11Addon.Unicode11Addon()); term.unicode.activeVersion = '11';
term.open(document.getElementById('t'));
try { term.loadAddon(new WebglAddon.WebglAddon()); } catch { term.loadAddon(new CanvasAddon.CanvasAddon()); }
fit.fit();
const ws = new WebSocket('ws://' + location.host + '/v1/shells/qorv_1/ws?cols=' + term.cols + '&rows=' + term.rows);
ws.binaryType = 'arraybuffer';
ws.onmessage = (e) => term.write(new Uint8Array(e.data));
term.onData((d) => ws.readyState === 1 && ws.send(JSON.stringify({ t: 'in', d })));
</script></body></html>`;

const { server, url } = await servePage(dist, (req, res, u) => {
  const p = u.pathname;
  if (p === '/bare') return res.writeHead(200, { 'content-type': 'text/html' }), res.end(bare), true;
  if (p.startsWith('/xterm/')) {
    const file = path.join(modules, path.normalize(p.slice('/xterm/'.length)));
    if (!file.startsWith(modules) || !fs.existsSync(file)) return false;
    res.writeHead(200, { 'content-type': file.endsWith('.css') ? 'text/css' : 'text/javascript' });
    return fs.createReadStream(file).pipe(res), true;
  }
  if (p === '/v1/session') return json(res, { authenticated: true, login: true, username: 'ops', home: '/home/ops' }), true;
  if (p === '/v1/crews') return json(res, []), true;
  if (p === '/v1/shells') return json(res, [{ name: 'qorv_1', cwd: '/home/ops' }]), true;
  if (p === '/v1/shells/qorv_1/ticket') return json(res, { ticket: 'a'.repeat(48) }), true;
  return false;
});
// The shell: typed text comes straight back, as a terminal's echo does.
const wss = new WebSocketServer({ noServer: true });
server.on('upgrade', (req, socket, head) => {
  wss.handleUpgrade(req, socket, head, (ws) => {
    ws.send(Buffer.from('$ '));
    ws.on('message', (data) => {
      try {
        const m = JSON.parse(String(data));
        if (m.t === 'in') ws.send(Buffer.from(m.d));
      } catch {}
    });
  });
});

// Marks each key press and the frame after the answer to it was handed to the terminal.
const probe = () => {
  window.__lat = [];
  let t0 = 0;
  window.addEventListener('keydown', () => (t0 = performance.now()), true);
  const Native = window.WebSocket;
  window.WebSocket = class extends Native {
    constructor(...a) {
      super(...a);
      this.addEventListener('message', () => {
        if (!t0) return;
        const start = t0;
        t0 = 0;
        setTimeout(() => requestAnimationFrame(() => requestAnimationFrame(() => window.__lat.push(performance.now() - start))));
      });
    }
  };
};

async function measure(page, address, focus) {
  await page.addInitScript(probe);
  await page.goto(url + address);
  await page.locator(focus).waitFor();
  await page.waitForTimeout(500);
  await page.locator(focus).click();
  for (let i = 0; i < keys; i++) {
    await page.keyboard.press(String.fromCharCode(97 + (i % 26)));
    await page.waitForTimeout(30);
  }
  await page.waitForTimeout(300);
  const lat = (await page.evaluate(() => window.__lat)).sort((a, b) => a - b);
  return { median: lat[Math.floor(lat.length / 2)], p90: lat[Math.floor(lat.length * 0.9)], n: lat.length };
}

const browser = await launch();
const rounds = { page: [], bare: [] };
for (let r = 0; r < 3; r++) {
  for (const [name, address, focus] of [['page', '/shell', '.shell-surface .xterm'], ['bare', '/bare', '#t .xterm']]) {
    const page = await browser.newPage({ viewport: { width: 1100, height: 700 } });
    rounds[name].push(await measure(page, address, focus));
    await page.close();
  }
}
const mid = (list, k) => list.map((x) => x[k]).sort((a, b) => a - b)[1];
console.log(JSON.stringify({ keys, page: { median: mid(rounds.page, 'median'), p90: mid(rounds.page, 'p90') }, bare: { median: mid(rounds.bare, 'median'), p90: mid(rounds.bare, 'p90') } }));
await browser.close();
server.close();
