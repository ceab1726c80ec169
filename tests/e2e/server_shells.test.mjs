// The operator's shells over the page listener: tmux sessions, tickets and the terminal socket,
// spoken to by an independent WebSocket client.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { writeFileSync, statSync, mkdirSync, readFileSync, readdirSync, readlinkSync } from 'node:fs';
import { join } from 'node:path';
import { execFileSync, spawn } from 'node:child_process';
import WebSocket from 'ws';
import { makeHome, startBase } from './lib/harness.mjs';
import { send } from './lib/request.mjs';

// bcrypt at the lowest cost: "correct horse".
const horse = '$2b$04$jSlW3W5EAHSB5bhxSjU4AOur4vnDtg7gWRpgTurKy/.SeQXSgqSnC';

async function setup(t, { login = true } = {}) {
  const home = makeHome(t);
  if (login) {
    const file = join(home.dir, 'config.json');
    writeFileSync(file, JSON.stringify({ username: 'ops', passwordHash: horse }), { mode: 0o600 });
    home.env.QORV_BASE_CONFIG = file;
  }
  home.env.QORV_BASE_SECRETS_KEY = 'not-for-shells';
  const tmuxSocket = join(home.dir, '.qorv/shell/tmux.sock');
  // The private tmux server outlives the daemon by design; the test ends it.
  t.after(() => {
    try {
      execFileSync('tmux', ['-S', tmuxSocket, 'kill-server'], { stdio: 'ignore' });
    } catch {}
  });
  const base = await startBase(home, { t });
  return { home, base, tmuxSocket };
}

async function signIn(url) {
  const r = await send({
    url,
    method: 'POST',
    path: '/v1/login',
    headers: { 'Content-Type': 'application/json' },
    body: JSON.stringify({ username: 'ops', password: 'correct horse' }),
  });
  assert.equal(r.status, 200, r.text);
  return { cookie: r.headers['set-cookie'][0].split(';')[0], csrf: r.json.csrfToken };
}

function client(base, who) {
  const headers = (extra = {}) => ({ Cookie: who.cookie, 'X-CSRF-Token': who.csrf, ...extra });
  return {
    get: (path) => send({ url: base.url, path, headers: headers() }),
    post: (path, body) =>
      send({ url: base.url, method: 'POST', path, headers: headers({ 'Content-Type': 'application/json' }), body }),
    del: (path) => send({ url: base.url, method: 'DELETE', path, headers: headers() }),
    async ticket(name) {
      const r = await this.post(`/v1/shells/${name}/ticket`);
      assert.equal(r.status, 200, r.text);
      assert.match(r.json.ticket, /^[0-9a-f]{48}$/);
      return r.json.ticket;
    },
  };
}

// Opens a terminal socket; resolves with the open socket, or with the refusal's status and body.
function openTerminal(base, who, name, ticket, { origin = base.url, query = 'cols=80&rows=24' } = {}) {
  const url = `${base.url.replace(/^http/, 'ws')}/v1/shells/${name}/ws?ticket=${ticket}&${query}`;
  const headers = { Cookie: who.cookie };
  if (origin !== null) headers.Origin = origin;
  return new Promise((resolve, reject) => {
    const ws = new WebSocket(url, { headers });
    const term = { ws, output: '', texts: [], closed: null };
    ws.on('message', (data, isBinary) => {
      if (isBinary) term.output += data.toString('utf8');
      else term.texts.push(JSON.parse(data.toString('utf8')));
    });
    term.closedP = new Promise((res) =>
      ws.on('close', (code, reason) => {
        term.closed = { code, reason: reason.toString() };
        res(term.closed);
      }),
    );
    ws.on('open', () => resolve(term));
    ws.on('unexpected-response', (req, res) => {
      const conn = res.socket;
      let body = '';
      res.on('data', (d) => (body += d));
      res.on('end', () => {
        // Refused: the connection goes too, so the daemon holds nothing for it.
        conn.destroy();
        req.destroy();
        resolve({ status: res.statusCode, json: JSON.parse(body) });
      });
    });
    ws.on('error', (e) => reject(e));
  });
}

async function until(fn, what, timeout = 20000) {
  const end = Date.now() + timeout;
  for (;;) {
    const v = await fn();
    if (v) return v;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await new Promise((r) => setTimeout(r, 50));
  }
}

const send1 = (term, msg) => term.ws.send(JSON.stringify(msg));
// Under load tmux redraws whole lines, with erase-line and other escapes after the text.
const plainOf = (term) => term.output.replace(/\x1b(\[[0-9;?>=]*[ -\/]*[@-~]|[()][A-Za-z0-9]|[=>])/g, '');

test('a shell is created, listed, attached, typed in, resized, taken over and closed', async (t) => {
  const { home, base, tmuxSocket } = await setup(t);
  const c = client(base, await signIn(base.url));
  const empty = await c.get('/v1/shells');
  assert.equal(empty.status, 200, empty.text);
  assert.deepEqual(empty.json, []);

  const work = join(home.dir, 'work');
  mkdirSync(work);
  const made = await c.post('/v1/shells', JSON.stringify({ cwd: ` ${work}/x/.. ` }));
  assert.equal(made.status, 201, made.text);
  const { name } = made.json;
  assert.match(name, /^qorv_[0-9a-f]+$/);
  assert.equal(made.json.cwd, work);
  assert.equal(statSync(join(home.dir, '.qorv/shell')).mode & 0o777, 0o700);
  const listed = await c.get('/v1/shells');
  assert.deepEqual(listed.json, [{ name, cwd: work }]);

  // Without the cookie the gate refuses the socket before any shell check.
  const anon = await openTerminal(base, { cookie: '' }, name, await c.ticket(name));
  assert.equal(anon.status, 401);

  const me = await signIn(base.url);
  const mine = client(base, me);
  const a = await openTerminal(base, me, name, await mine.ticket(name));
  assert.ok(a.ws, 'the terminal opened');
  send1(a, { t: 'in', d: 'echo h""i; printenv TERM QORV_BASE_SECRETS_KEY; echo end\r' });
  const plain = () => plainOf(a);
  await until(() => /hi\r\n/.test(plain()) && /\nend\r\n/.test(plain()), 'the echo').catch((e) => { throw new Error(e.message + ': ' + JSON.stringify(a.output)); });
  assert.doesNotMatch(a.output, /not-for-shells/);

  // Junk and unknown kinds are skipped; the terminal stays open.
  a.ws.send('not json');
  send1(a, { t: 'what' });
  send1(a, { T: 'resize', cols: 19, rows: 30 });
  send1(a, { t: 'resize', cols: 100, rows: 501 });
  send1(a, { t: 'resize', Cols: 120, rows: 33 });
  const size = () =>
    execFileSync('tmux', ['-S', tmuxSocket, 'display-message', '-p', '-t', name, '#{window_width}x#{window_height}'], {
      encoding: 'utf8',
    }).trim();
  await until(() => size() === '120x33', 'the resize');
  send1(a, { t: 'scroll', lines: 500 });
  send1(a, { t: 'scroll_cancel' });
  send1(a, { t: 'refresh' });
  send1(a, { t: 'in', d: 'echo still\r' });
  await until(() => /still\r?\n/.test(plain()), 'the terminal after the junk');
  assert.equal(a.closed, null);

  // A second terminal takes the shell over.
  const b = await openTerminal(base, me, name, await mine.ticket(name));
  assert.deepEqual(await a.closedP, { code: 1008, reason: 'opened elsewhere' });
  assert.deepEqual(a.texts, [{ t: 'control_lost' }]);
  send1(b, { t: 'in', d: 'echo second\r' });
  await until(() => /second\r?\n/.test(plainOf(b)), 'the second terminal').catch((e) => { throw new Error(e.message + ': ' + JSON.stringify(b.output)); });

  // The shell outlives its terminal.
  b.ws.close();
  await b.closedP;
  assert.deepEqual((await mine.get('/v1/shells')).json.map((s) => s.name), [name]);
  const again = await openTerminal(base, me, name, await mine.ticket(name));
  send1(again, { t: 'in', d: 'exit\r' });
  const end = await again.closedP;
  assert.equal(end.code, 1000);
  assert.deepEqual((await mine.get('/v1/shells')).json, []);

  const other = await mine.post('/v1/shells', '');
  assert.equal(other.status, 201);
  assert.equal(other.json.cwd, home.dir);
  assert.equal((await mine.del(`/v1/shells/${other.json.name}`)).status, 204);
  assert.equal((await mine.del(`/v1/shells/${other.json.name}`)).status, 404);
});

test('shell refusals: the socket, the gate, the sign-in, the origin, tickets and names', async (t) => {
  const { home, base } = await setup(t);
  const local = await send({ socket: home.socket, path: '/v1/shells' });
  assert.equal(local.status, 404);
  assert.deepEqual(local.json, { message: 'not found' });
  assert.equal((await send({ url: base.url, path: '/v1/shells' })).status, 401);

  const me = await signIn(base.url);
  const c = client(base, me);
  const { name } = (await c.post('/v1/shells', JSON.stringify({ cwd: '/' }))).json;
  const bodies = [
    [JSON.stringify({ cwd: 'rel/dir' }), 400, 'give an absolute folder'],
    [JSON.stringify({ cwd: '/', extra: 1 }), 400, 'invalid JSON'],
    ['{', 400, 'invalid JSON'],
    [JSON.stringify({ cwd: join(home.dir, 'missing') }), 400, 'no such folder'],
    [JSON.stringify({ cwd: join(home.dir, 'config.json') }), 400, 'no such folder'],
  ];
  for (const [body, status, message] of bodies) {
    const r = await c.post('/v1/shells', body);
    assert.deepEqual([r.status, r.json], [status, { message }], body);
  }
  for (const bad of ['qorv_ABC', 'qorv_', 'other_123', `qorv_${'a'.repeat(36)}`]) {
    assert.deepEqual((await c.post(`/v1/shells/${bad}/ticket`)).json, { message: 'no such shell' }, bad);
    assert.equal((await c.del(`/v1/shells/${bad}`)).status, 404, bad);
  }
  assert.equal((await c.post('/v1/shells/qorv_123/ticket')).status, 404);

  const refused = async (ticket, opts, who = me, shell = name) => {
    const r = await openTerminal(base, who, shell, ticket, opts);
    assert.ok(r.status, 'refused');
    return [r.status, r.json.message];
  };
  const origin = "the shell opens only from this base's own page";
  const usedUp = 'the ticket is missing, used, or expired';
  assert.deepEqual(await refused(await c.ticket(name), { origin: 'http://evil.example' }), [403, origin]);
  assert.deepEqual(await refused(await c.ticket(name), { origin: null }), [403, origin]);
  assert.deepEqual(await refused('', {}), [403, usedUp]);
  // A ticket for another shell is spent by the attempt.
  const second = (await c.post('/v1/shells', '')).json.name;
  const t1 = await c.ticket(name);
  assert.deepEqual(await refused(t1, {}, me, second), [403, usedUp]);
  assert.deepEqual(await refused(t1, {}), [403, usedUp]);
  // Another sign-in session cannot use it.
  const other = await signIn(base.url);
  assert.deepEqual(await refused(await c.ticket(name), {}, other), [403, usedUp]);
  // The origin check ignores case and a trailing slash.
  const ok = await openTerminal(base, me, name, await c.ticket(name), { origin: base.url.toUpperCase() + '/' });
  assert.ok(ok.ws);
  ok.ws.close();
  await ok.closedP;
});

test('without a sign-in gate the shells are refused', async (t) => {
  const { base } = await setup(t, { login: false });
  const r = await send({ url: base.url, path: '/v1/shells' });
  assert.equal(r.status, 403);
  assert.deepEqual(r.json, {
    message: 'The shell needs a sign-in: set a login for this base or sign it in to Quorvel first.',
  });
});

test('at most 16 shells and 8 terminals at once', async (t) => {
  const { base } = await setup(t);
  const me = await signIn(base.url);
  const c = client(base, me);
  const names = [];
  for (let i = 0; i < 16; i++) {
    const r = await c.post('/v1/shells', '');
    assert.equal(r.status, 201, r.text);
    names.push(r.json.name);
  }
  const over = await c.post('/v1/shells', '');
  assert.deepEqual([over.status, over.json], [429, { message: 'at most 16 shells; close one first' }]);

  const open = [];
  for (const name of names.slice(0, 8)) open.push(await openTerminal(base, me, name, await c.ticket(name)));
  assert.ok(open.every((o) => o.ws));
  const ninth = await openTerminal(base, me, names[8], await c.ticket(names[8]));
  assert.deepEqual([ninth.status, ninth.json], [429, { message: 'too many terminals open' }]);
  open[0].ws.close();
  await open[0].closedP;
  // The count is taken back when the handler ends, just after the close.
  await until(async () => {
    const r = await openTerminal(base, me, names[8], await c.ticket(names[8]));
    if (r.ws) r.ws.close();
    return r.ws;
  }, 'a free terminal');
  for (const o of open.slice(1)) o.ws.close();
});

// The daemon's thread and descriptor counts.
function usage(pid) {
  const status = readFileSync(`/proc/${pid}/status`, 'utf8');
  return {
    threads: Number(status.match(/^Threads:\s+(\d+)/m)[1]),
    fds: readdirSync(`/proc/${pid}/fd`).length,
  };
}

// A terminal client that opens its socket and then never reads: its receive buffer is made tiny
// before it connects, so nothing on the way absorbs the output. On a line on its input it reads
// to the end and says how the connection ended and how many bytes were still on the way.
const stalledClient = String.raw`
import socket, sys
port, path, cookie, origin = sys.argv[1:5]
s = socket.socket()
s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
s.connect(('127.0.0.1', int(port)))
hello = ['GET ' + path + ' HTTP/1.1', 'Host: 127.0.0.1:' + port, 'Upgrade: websocket', 'Connection: Upgrade',
         'Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==', 'Sec-WebSocket-Version: 13', 'Cookie: ' + cookie,
         'Origin: ' + origin, '', '']
s.sendall('\r\n'.join(hello).encode())
head = b''
while b'\r\n\r\n' not in head:
    head += s.recv(1)
print(head.split(b'\r\n')[0].decode(), flush=True)
sys.stdin.readline()
s.settimeout(5)
got, how = 0, 'end'
try:
    while True:
        d = s.recv(65536)
        if not d:
            break
        got += len(d)
except ConnectionResetError:
    how = 'reset'
except socket.timeout:
    how = 'still open'
print(how, got, flush=True)
`;

function stalledTerminal(base, who, name, ticket) {
  const port = new URL(base.url).port;
  const path = `/v1/shells/${name}/ws?ticket=${ticket}&cols=200&rows=50`;
  const child = spawn('python3', ['-c', stalledClient, port, path, who.cookie, base.url], {
    stdio: ['pipe', 'pipe', 'inherit'],
  });
  const lines = [];
  let buf = '';
  child.stdout.on('data', (d) => {
    buf += d;
    for (let i; (i = buf.indexOf('\n')) >= 0; buf = buf.slice(i + 1)) lines.push(buf.slice(0, i));
  });
  return {
    child,
    lines,
    drain: () => child.stdin.write('drain\n'),
  };
}

test('terminals whose page stops reading are cut after the write limit and free their slots', async (t) => {
  const { base, tmuxSocket } = await setup(t);
  const me = await signIn(base.url);
  const c = client(base, me);
  const names = [];
  for (let i = 0; i < 9; i++) names.push((await c.post('/v1/shells', '')).json.name);
  // Each shell redraws its whole screen ten times a second: steady output at little cost.
  for (const name of names.slice(0, 8))
    execFileSync('tmux', ['-S', tmuxSocket, 'send-keys', '-t', name, 'while :; do seq 1 3000; sleep 0.1; done', 'Enter']);
  // A first terminal makes what the daemon keeps for all of them (its WebSocket layer's timers).
  const first = await openTerminal(base, me, names[8], await c.ticket(names[8]));
  first.ws.close();
  await first.closedP;
  const pid = base.child.pid;
  const fdsOf = () =>
    readdirSync(`/proc/${pid}/fd`).map((f) => {
      try {
        return readlinkSync(`/proc/${pid}/fd/${f}`);
      } catch {
        return 'gone';
      }
    });
  const before = usage(pid);
  const fds0 = fdsOf();

  const stalled = [];
  for (const name of names.slice(0, 8)) stalled.push(stalledTerminal(base, me, name, await c.ticket(name)));
  t.after(() => stalled.forEach((s) => s.child.kill()));
  await until(() => stalled.every((s) => s.lines.length > 0), 'every stalled terminal opened');
  assert.deepEqual(new Set(stalled.map((s) => s.lines[0])), new Set(['HTTP/1.1 101 Switching Protocols']));
  const full = await openTerminal(base, me, names[8], await c.ticket(names[8]));
  assert.deepEqual([full.status, full.json], [429, { message: 'too many terminals open' }]);

  // 15 s of the write limit, and slack for a loaded machine.
  await until(() => {
    const now = usage(pid);
    return now.threads <= before.threads && now.fds <= before.fds;
  }, "the daemon's threads and descriptors back to what they were", 30000).catch((e) => {
    const extra = fdsOf().filter((f) => !fds0.includes(f));
    throw new Error(`${e.message}: ${JSON.stringify({ before, now: usage(pid), extra })}`);
  });

  const ninth = await openTerminal(base, me, names[8], await c.ticket(names[8]));
  assert.ok(ninth.ws, 'a ninth terminal opens');
  send1(ninth, { t: 'in', d: 'echo alive\r' });
  await until(() => /alive\r?\n/.test(plainOf(ninth)), 'the ninth terminal');
  ninth.ws.close();
  await ninth.closedP;

  // Each stalled client finds its connection ended once it reads what was still on the way.
  stalled.forEach((s) => s.drain());
  await until(() => stalled.every((s) => s.lines.length > 1), 'every stalled client drained', 15000);
  for (const s of stalled) assert.match(s.lines[1], /^(end|reset) \d+$/);
});
