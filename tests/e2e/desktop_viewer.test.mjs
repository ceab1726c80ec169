// The desktop viewer: its routes behind the sign-in, the bridge's RFB opening against a
// scripted VNC server and against x11vnc on Xvfb, and the page in Chromium with Debian's noVNC.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, writeFileSync, mkdtempSync, rmSync } from 'node:fs';
import { join } from 'node:path';
import { spawn } from 'node:child_process';
import { connect } from 'node:net';
import { setTimeout as sleep } from 'node:timers/promises';
import WebSocket from 'ws';
import { makeHome, startBase, program, freePort, sourceDir } from './lib/harness.mjs';
import { send } from './lib/request.mjs';
import { startVNC } from '../fakes/vnc/vnc.mjs';
import { startXvfb, jsonLines } from './lib/xdisplay.mjs';

// bcrypt at the lowest cost: "correct horse".
const horse = '$2b$04$jSlW3W5EAHSB5bhxSjU4AOur4vnDtg7gWRpgTurKy/.SeQXSgqSnC';

async function setup(t, { login = true, env = {} } = {}) {
  const home = makeHome(t);
  if (login) {
    const file = join(home.dir, 'config.json');
    writeFileSync(file, JSON.stringify({ username: 'ops', passwordHash: horse }), { mode: 0o600 });
    home.env.QORV_BASE_CONFIG = file;
  }
  Object.assign(home.env, env);
  const base = await startBase(home, { t });
  let who = null;
  if (login) {
    const r = await send({ url: base.url, method: 'POST', path: '/v1/login', headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify({ username: 'ops', password: 'correct horse' }) });
    assert.equal(r.status, 200, r.text);
    who = { cookie: r.headers['set-cookie'][0].split(';')[0], csrf: r.json.csrfToken };
  }
  const get = (path, headers = {}) => send({ url: base.url, path, headers: { ...(who ? { Cookie: who.cookie } : {}), ...headers } });
  const viewer = (port, password = 'secret12') => {
    const dir = join(home.dir, '.qorv/desktop/qorv_main_core');
    mkdirSync(dir, { recursive: true, mode: 0o700 });
    writeFileSync(join(dir, 'viewer.json'), JSON.stringify({ port, password, pid: process.pid, width: 800, height: 600 }), { mode: 0o600 });
  };
  return { home, base, who, get, viewer };
}

const path = '/v1/crews/main/agents/core/desktop';

// Opens the bridge as a browser would and plays the RFB client up to the relay.
function open(s, { version = 'RFB 003.008\n', choose = 1, origin = s.base.url } = {}) {
  const ws = new WebSocket(s.base.url.replace('http', 'ws') + path + '/ws', ['binary'], {
    headers: { Cookie: s.who.cookie, Origin: origin },
  });
  ws.binaryType = 'nodebuffer';
  let buf = Buffer.alloc(0);
  const waiters = [];
  const closed = new Promise((r) => ws.on('close', (code, reason) => r({ code, reason: reason.toString() })));
  ws.on('message', (d) => {
    buf = Buffer.concat([buf, d]);
    while (waiters.length && buf.length >= waiters[0].n) {
      const w = waiters.shift();
      w.resolve(buf.subarray(0, w.n));
      buf = buf.subarray(w.n);
    }
  });
  const read = (n) => new Promise((resolve) => {
    if (buf.length >= n) {
      const out = buf.subarray(0, n);
      buf = buf.subarray(n);
      resolve(out);
    } else waiters.push({ n, resolve });
  });
  const opened = new Promise((r, j) => { ws.on('open', r); ws.on('unexpected-response', (_, res) => j(new Error(`status ${res.statusCode}`))); ws.on('error', j); });
  return {
    ws, closed, read, opened,
    async handshake() {
      await opened;
      assert.equal((await read(12)).toString(), 'RFB 003.008\n');
      ws.send(Buffer.from(version));
      assert.deepEqual([...(await read(2))], [1, 1]);
      ws.send(Buffer.from([choose]));
      assert.deepEqual([...(await read(4))], [0, 0, 0, 0]);
    },
  };
}

test('the routes behind the sign-in: redirect, page, script, noVNC files and their refusals', async (t) => {
  const s = await setup(t);
  let r = await s.get(path + '?x=1');
  assert.equal(r.status, 303);
  assert.equal(r.headers.location, path + '/');
  r = await s.get(path + '/');
  assert.equal(r.status, 200);
  assert.equal(r.headers['content-type'], 'text/html; charset=utf-8');
  assert.match(r.headers['content-security-policy'], /^default-src 'none'; script-src 'self'/);
  assert.equal(r.headers['cache-control'], 'no-store');
  assert.equal(r.headers['referrer-policy'], 'same-origin');
  assert.match(r.text, /<title>Desktop<\/title>/);
  r = await s.get(path + '/desktop.js');
  assert.equal(r.headers['content-type'], 'text/javascript; charset=utf-8');
  assert.match(r.text, /novnc\/core\/rfb\.js/);
  r = await s.get(path + '/novnc/core/rfb.js');
  assert.equal(r.status, 200);
  assert.equal(r.headers['cache-control'], 'no-cache');
  for (const bad of ['/novnc/app/ui.js', '/novnc/core/../vnc.html', '/novnc/vendor/pako/README.md', '/novnc/core/nothing.js']) {
    r = await s.get(path + bad);
    assert.equal(r.status, 404, bad);
    assert.equal(r.text, '404 page not found\n', bad);
  }
  // Over the socket: no web mark.
  r = await send({ socket: s.home.socket, path: path + '/' });
  assert.deepEqual([r.status, r.json], [404, { message: 'not found' }]);
  // Not signed in.
  r = await send({ url: s.base.url, path: path + '/' });
  assert.equal(r.status, 401);
  // The socket's own refusals, in their order.
  r = await s.get(path + '/ws', { Origin: 'http://evil.example' });
  assert.deepEqual([r.status, r.json.message], [403, "the desktop opens only from this base's own page"]);
  r = await s.get(path + '/ws', { Origin: s.base.url + '/' });
  assert.deepEqual([r.status, r.json.message], [404, "this bot's desktop is not running"]);
  s.viewer(await freePort());
  r = await s.get(path + '/ws', { Origin: s.base.url });
  assert.deepEqual([r.status, r.json.message], [502, "this bot's desktop is not answering"]);
});

test('without a login, and without noVNC', async (t) => {
  const none = await setup(t, { login: false });
  const r = await none.get(path + '/');
  assert.deepEqual([r.status, r.json.message], [403, 'The desktop needs a sign-in: set a login for this base or sign it in to Quorvel first.']);
  const empty = mkdtempSync('/tmp/qn-');
  t.after(() => rmSync(empty, { recursive: true, force: true }));
  const s = await setup(t, { env: { QORV_BASE_NOVNC: ` ${empty} ` } });
  const p = await s.get(path + '/');
  assert.deepEqual([p.status, p.json.message], [503, 'The desktop viewer needs noVNC on this computer: install the novnc package (Debian and Ubuntu: sudo apt install novnc x11vnc).']);
  assert.equal((await s.get(path + '/novnc/core/rfb.js')).status, 404);
});

test('the RFB opening against a scripted server: every refusal, then the relay', async (t) => {
  const s = await setup(t);
  const cases = [
    [{ version: 'RFB 003.003\n' }, {}, 'VNC server version "RFB 003.003" is too old'],
    [{ version: 'HTTP/1.1 200' }, {}, 'the desktop is not a VNC server'],
    [{ refuse: 'go away' }, {}, 'the VNC server refused: go away'],
    [{ types: [5, 16] }, {}, 'the VNC server offers no security type this base speaks ([5 16])'],
    [{ types: [2], result: 'bad password' }, {}, 'the VNC server did not take the password: bad password'],
    [{ types: [2], result: null }, {}, 'the VNC server did not take the password: no reason given'],
    [{ types: [2], result: 'x'.repeat(5000) }, {}, `the VNC server did not take the password: ${'x'.repeat(1024)}`],
    [{ types: [1] }, { version: 'RFB 003.007\n' }, 'the browser speaks "RFB 003.007", not RFB 3.8'],
    [{ types: [1] }, { choose: 2 }, 'the browser chose security type 2'],
  ];
  for (const [server, browser, logged] of cases) {
    const vnc = await startVNC(server);
    s.viewer(vnc.port);
    const c = open(s, browser);
    await c.opened;
    if (server.types?.[0] === 1) {
      assert.equal((await c.read(12)).toString(), 'RFB 003.008\n');
      c.ws.send(Buffer.from(browser.version ?? 'RFB 003.008\n'));
      if (!browser.version) {
        await c.read(2);
        c.ws.send(Buffer.from([browser.choose]));
      }
    }
    assert.deepEqual(await c.closed, { code: 1011, reason: 'could not open the desktop' }, logged);
    const end = Date.now() + 5000;
    while (!s.base.stderr.includes(`desktop main/core: ${logged}\n`) && Date.now() < end) await sleep(20);
    assert.ok(s.base.stderr.includes(`desktop main/core: ${logged}\n`), `${logged}\n${s.base.stderr}`);
    await vnc.stop();
  }

  // Both kinds of security work, and bytes then pass both ways unchanged.
  for (const types of [[1, 2], [1]]) {
    const vnc = await startVNC({ types });
    s.viewer(vnc.port, 'password-longer-than-8');
    const c = open(s);
    await c.handshake();
    c.ws.send(Buffer.from([1]));
    assert.equal((await c.read(4)).toString(), 'INIT');
    c.ws.send(Buffer.from('ping-through'));
    assert.equal((await c.read(12)).toString(), 'ping-through');
    assert.deepEqual(vnc.log.clientInit, [1]);
    assert.deepEqual(vnc.log.versions, ['RFB 003.008\n']);
    // The DES answer to "0123456789abcdef" under the key "password" with its bits reversed.
    if (types.includes(2)) assert.equal(vnc.log.responses.length, 1);
    else assert.equal(vnc.log.responses.length, 0);
    c.ws.close();
    assert.equal((await c.closed).code, 1000);
    await vnc.stop();
  }
  assert.match(s.base.stderr, /desktop main\/core: opened\n/);
  const end = Date.now() + 5000;
  while (!/desktop main\/core: closed\n/.test(s.base.stderr) && Date.now() < end) await sleep(20);
  assert.match(s.base.stderr, /desktop main\/core: closed\n/);
});

test('eight viewers at most; the count comes back', async (t) => {
  const s = await setup(t);
  const vnc = await startVNC({ silent: true });
  s.viewer(vnc.port);
  const held = [];
  for (let i = 0; i < 8; i++) {
    const c = open(s);
    await c.opened;
    held.push(c);
  }
  const r = await s.get(path + '/ws', { Origin: s.base.url, Connection: 'Upgrade', Upgrade: 'websocket',
    'Sec-WebSocket-Version': '13', 'Sec-WebSocket-Key': 'dGhlIHNhbXBsZSBub25jZQ==' });
  assert.deepEqual([r.status, r.json.message], [429, 'too many desktops open']);
  // A server that never speaks fails each opening after 10 s, and the slots come back.
  const closes = await Promise.all(held.map((c) => c.closed));
  for (const c of closes) assert.deepEqual(c, { code: 1011, reason: 'could not open the desktop' });
  await vnc.stop();
  const ok = await startVNC({ types: [1] });
  s.viewer(ok.port);
  const c = open(s);
  await c.handshake();
  c.ws.close();
  await ok.stop();
});

test('x11vnc with a password on Xvfb, and the page in Chromium', { timeout: 150_000 }, async (t) => {
  const s = await setup(t);
  const x = await startXvfb(800, 600);
  t.after(() => x.stop());
  const probe = spawn(program('qorv-desktop-xprobe'), [], { env: { DISPLAY: x.display }, stdio: ['ignore', 'pipe', 'inherit'] });
  t.after(() => probe.kill('SIGKILL'));
  const events = jsonLines(probe);
  await events.waitFor((e) => e.type === 'ready');
  // x11vnc checks the password the base answers for the browser: short ones are padded, long
  // ones count to eight bytes.
  const servers = [];
  const x11vnc = async (password) => {
    const port = await freePort();
    const file = join(s.home.dir, `vncpass-${port}`);
    writeFileSync(file, password + '\n');
    const proc = spawn('x11vnc', ['-display', x.display, '-rfbport', String(port), '-localhost', '-passwdfile', file,
      '-forever', '-shared', '-noxdamage', '-noshm', '-quiet'], { stdio: 'ignore' });
    servers.push(proc);
    for (let i = 0; i < 200; i++) {
      const up = await new Promise((res) => {
        const sock = connect(port, '127.0.0.1', () => { sock.destroy(); res(true); });
        sock.on('error', () => res(false));
      });
      if (up) break;
      await sleep(50);
    }
    return { port, proc };
  };
  t.after(() => { for (const p of servers) p.kill('SIGKILL'); });

  for (const [password, answered] of [['abc', 'abc'], ['longpassword', 'longpass'], ['longpassword', 'wrong123']]) {
    const { port } = await x11vnc(password);
    s.viewer(port, answered);
    const c = open(s);
    if (answered === 'wrong123') {
      assert.deepEqual(await c.closed, { code: 1011, reason: 'could not open the desktop' });
      continue;
    }
    await c.handshake();
    c.ws.send(Buffer.from([1]));
    const init = await c.read(24);
    assert.deepEqual([init.readUInt16BE(0), init.readUInt16BE(2)], [800, 600]);
    await c.read(init.readUInt32BE(20));
    c.ws.close();
  }
  assert.match(s.base.stderr, /desktop main\/core: the VNC server did not take the password: /);

  const { port, proc: vnc } = await x11vnc('horse123');
  s.viewer(port, 'horse123');

  // Up to the first frame the bridge speaks for the browser.
  const c = open(s);
  await c.handshake();
  c.ws.send(Buffer.from([1]));
  const init = await c.read(24);
  assert.deepEqual([init.readUInt16BE(0), init.readUInt16BE(2)], [800, 600]);
  await c.read(init.readUInt32BE(20));
  // A raw update of the top-left 4x1 pixels: red, once x11vnc has polled the painted screen.
  const within = (p) => Promise.race([p, sleep(10_000).then(() => { throw new Error('no frame from the desktop'); })]);
  const update = async () => {
    const head = await within(c.read(4));
    assert.equal(head[0], 0, 'a framebuffer update');
    const rects = [];
    for (let i = 0; i < head.readUInt16BE(2); i++) {
      const r = await within(c.read(12));
      const [x, y, w, h, enc] = [r.readUInt16BE(0), r.readUInt16BE(2), r.readUInt16BE(4), r.readUInt16BE(6), r.readInt32BE(8)];
      assert.equal(enc, 0, 'raw pixels, the only encoding asked for');
      rects.push({ x, y, w, h, px: await within(c.read(w * h * 4)) });
    }
    return rects;
  };
  c.ws.send(Buffer.from([2, 0, 0, 1, 0, 0, 0, 0]));
  let corner;
  for (let i = 0; i < 50 && !corner; i++) {
    c.ws.send(Buffer.from([3, 0, 0, 0, 0, 0, 0, 4, 0, 1]));
    const at = (await update()).find((r) => r.x === 0 && r.y === 0);
    // The default pixel format is 32 bits, little-endian, red in the third byte.
    if (at && at.px[2] === 255 && at.px[0] === 0 && at.px[1] === 0) corner = at;
    else await sleep(100);
  }
  assert.ok(corner, 'the painted red corner arrived');
  c.ws.close();

  const { chromium } = await import(join(sourceDir, 'web/node_modules/playwright-core/index.mjs'));
  const browser = await chromium.launch({ executablePath: '/usr/bin/chromium', args: ['--no-sandbox'] });
  t.after(() => browser.close());
  const ctx = await browser.newContext();
  const [name, value] = s.who.cookie.split('=');
  await ctx.addCookies([{ name, value, url: s.base.url }]);
  const page = await ctx.newPage();
  const consoleLines = [];
  page.on('console', (m) => consoleLines.push(m.text()));
  page.on('pageerror', (e) => consoleLines.push(String(e)));
  await page.goto(s.base.url + path + '/');
  await page.waitForFunction(() => document.getElementById('status').textContent.startsWith('Connected.'), null, { timeout: 20_000 })
    .catch((e) => { throw new Error(`${e.message}\n${consoleLines.join('\n')}\n${s.base.stderr}`); });
  assert.equal(await page.textContent('#name'), 'core · desktop');
  assert.equal(await page.getAttribute('#back', 'href'), '/work/main/core');
  assert.equal(await page.title(), 'core desktop');
  const canvas = await page.$('#screen canvas');
  const box = await canvas.boundingBox();
  await page.mouse.click(box.x + box.width * 0.75, box.y + box.height * 0.25);
  const click = await events.waitFor((e) => e.type === 'button');
  assert.ok(click.x > 500 && click.y < 250, JSON.stringify(click));
  await page.keyboard.press('q');
  await events.waitFor((e) => e.type === 'key' && e.text === 'q');
  // The keys field: two letters, one deletion, a line feed.
  await page.focus('#keys');
  await page.keyboard.type('hi');
  await events.waitFor((e) => e.type === 'key' && e.text === 'i');
  await page.screenshot({ path: join(process.env.QORV_BUILD ?? '/tmp', 'desktop-viewer-connected.png') });
  // A phone keyboard that only changes the field's text: its changes become key presses.
  const before = events.events().filter((e) => e.type === 'key').length;
  const input = (value) => page.evaluate((v) => {
    const k = document.getElementById('keys');
    k.value = v;
    k.setSelectionRange(v.length, v.length);
    k.dispatchEvent(new Event('input'));
  }, value);
  const rest = '_'.repeat(99);
  await input(rest + 'xy');
  await input(rest + 'x');
  await input(rest + 'z');
  const end = Date.now() + 10_000;
  while (events.events().filter((e) => e.type === 'key').length < before + 5 && Date.now() < end) await sleep(20);
  assert.deepEqual(events.events().filter((e) => e.type === 'key').slice(before).map((e) => e.name), ['x', 'y', 'BackSpace', 'BackSpace', 'z']);
  await page.keyboard.press('Backspace');
  await events.waitFor((e) => e.type === 'key' && e.name === 'BackSpace');
  await page.keyboard.press('Enter');
  await events.waitFor((e) => e.type === 'key' && e.name === 'Return');
  // The desktop goes away: a clean end, then a reconnect that finds nothing.
  vnc.kill('SIGKILL');
  const status = () => page.textContent('#status');
  await page.waitForFunction(() => document.getElementById('status').textContent === 'Disconnected.', null, { timeout: 20_000 });
  assert.equal(await page.isVisible('#reconnect'), true);
  await page.click('#reconnect');
  await page.waitForFunction(() => document.getElementById('status').textContent.startsWith('Could not reach'), null, { timeout: 20_000 });
  assert.equal(await status(), 'Could not reach the desktop. It runs only while the bot is using it.');
  await page.screenshot({ path: join(process.env.QORV_BUILD ?? '/tmp', 'desktop-viewer.png') });
});

