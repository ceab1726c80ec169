// The base's hub link against the test hub: `qorv-base login` in a terminal, the tunnel with
// its entry checks and close codes, and the page's sign-in with the restart that follows.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { readFileSync, writeFileSync, mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';
import { makeHome, program, run, startBase, readPage, until } from './lib/harness.mjs';
import { send } from './lib/request.mjs';
import { startHub } from '../fakes/hub/hub.mjs';

const account = { username: 'alice', email: 'alice@example.test', password: 'correct horse', bases: ['lab'] };

async function hubFor(t) {
  const hub = await startHub({ accounts: [{ ...account, bases: [...account.bases] }] });
  t.after(() => hub.close());
  return hub;
}

function writeConfig(home, value) {
  mkdirSync(home.base, { recursive: true });
  writeFileSync(join(home.base, 'config.json'), JSON.stringify(value));
}

const readConfig = (home) => JSON.parse(readFileSync(join(home.base, 'config.json'), 'utf8'));

// qorv-base in a pseudo-terminal (through script(1)); answers each prompt when it appears.
function terminal(args, home) {
  const cmd = [program('qorv-base'), ...args].map((a) => `'${a.replace(/'/g, `'\\''`)}'`).join(' ');
  const child = spawn('script', ['-qefc', cmd, '/dev/null'], { env: home.env, stdio: ['pipe', 'pipe', 'pipe'] });
  const term = { output: '', child };
  child.stdout.setEncoding('utf8').on('data', (d) => (term.output += d));
  child.stderr.setEncoding('utf8').on('data', (d) => (term.output += d));
  term.exit = new Promise((r) => child.on('close', (status) => r(status)));
  child.stdin.on('error', () => {}); // an answer after the program has ended
  let seen = 0;
  term.answer = async (prompt, text) => {
    await until(() => term.output.indexOf(prompt, seen) >= 0, `the prompt ${JSON.stringify(prompt)} in:\n${term.output}`);
    seen = term.output.indexOf(prompt, seen) + prompt.length;
    child.stdin.write(text + '\r');
  };
  return term;
}

test('login asks in a terminal, takes a free name after a refusal and writes the hub section', async (t) => {
  const hub = await hubFor(t);
  const home = makeHome(t);
  writeConfig(home, { publicURL: 'https://keep.example' });
  const term = terminal(['login', '--hub', hub.url + '/'], home);
  await term.answer('Username or email: ', 'alice@example.test');
  await term.answer('Password: ', account.password);
  await term.answer(']: ', 'lab');
  await term.answer('Base name: ', 'studio');
  assert.equal(await term.exit, 0, term.output);
  const out = term.output;
  assert.match(out, new RegExp(`Sign in to ${hub.url} \\(no account yet\\? create one at ${hub.url}/signup\\)`));
  assert.match(out, /Bases already in alice: lab/);
  assert.match(out, /the base name lab is taken\r?\nBase name: /);
  assert.match(out, /signed in as alice, base "studio"; wrote .*config\.json/);
  assert.match(out, /once the daemon runs, this base is at https:\/\/studio\.alice\.hub\.test/);
  assert.match(out, /it is the account's main base, so also at /);
  assert.ok(!out.includes(account.password), 'the password is never echoed');
  const cfg = readConfig(home);
  assert.equal(cfg.publicURL, 'https://keep.example');
  assert.equal(cfg.hub.url, hub.url);
  assert.equal(cfg.hub.username, 'alice');
  assert.ok(hub.devices.has(cfg.hub.key));
  assert.ok(cfg.hub.deviceId > 0);
  const registrations = hub.requests.filter((r) => r.path === '/api/v1/devices').map((r) => JSON.parse(r.body).basename);
  assert.deepEqual(registrations, ['', 'lab', 'studio']);

  // Signed in: --if-needed says so and asks nothing.
  const again = await run('qorv-base', ['login', '--if-needed'], { home });
  assert.equal(again.status, 0);
  assert.equal(again.stdout, `already signed in to ${hub.url} as alice\n`);
});

test('login without a terminal', async (t) => {
  const home = makeHome(t);
  const hinted = await run('qorv-base', ['login', '--if-needed'], { home });
  assert.equal(hinted.status, 0);
  assert.equal(hinted.stderr, 'not signed in to a hub; run qorv-base login in a terminal\n');
  const refused = await run('qorv-base', ['login'], { home });
  assert.equal(refused.status, 1);
  assert.equal(refused.stderr, 'qorv-base: login needs a terminal\n');
  const usage = await run('qorv-base', ['login', 'extra'], { home });
  assert.equal(usage.stderr, 'qorv-base: usage: qorv-base login [--hub URL] [--basename name] [--if-needed]\n');
});

async function signedInBase(t, hub) {
  const home = makeHome(t);
  const key = hub.addDevice({ username: 'alice', basename: 'lab', main: true });
  writeConfig(home, { hub: { url: hub.url, username: 'alice', key, deviceId: 1 } });
  const base = await startBase(home, { t });
  return { home, key, base };
}

test('the page through the tunnel: hub user check, hub session CSRF, relay door', async (t) => {
  const hub = await hubFor(t);
  const { key, base } = await signedInBase(t, hub);
  await hub.waitTunnel(key);
  const attempt = hub.tunnelAttempts.find((a) => a.key === key);
  assert.equal(attempt.marker, '1');
  await until(() => base.stderr.includes(`tunnel: connected to ${hub.url}`), 'the connected line');
  await until(() => base.stderr.includes('hub account alice, base "lab" at https://lab.alice.hub.test and '), 'the account check');

  const session = await hub.request(key, { path: '/v1/session', headers: { 'X-Qorv-Session': 'tag-1' } });
  assert.equal(session.status, 200);
  const s = session.json();
  assert.equal(s.authenticated, true);
  assert.equal(s.viaHub, true);
  assert.equal(s.username, 'alice');
  assert.ok(s.csrfToken);

  const noToken = await hub.request(key, { method: 'POST', path: '/v1/hub/main', headers: { 'X-Qorv-Session': 'tag-1' } });
  assert.equal(noToken.status, 403);
  assert.equal(noToken.json().message, 'missing CSRF token');
  const otherTag = await hub.request(key, {
    method: 'POST', path: '/v1/hub/main', headers: { 'X-Qorv-Session': 'tag-2', 'X-CSRF-Token': s.csrfToken },
  });
  assert.equal(otherTag.status, 403);
  const made = await hub.request(key, {
    method: 'POST', path: '/v1/hub/main', headers: { 'X-Qorv-Session': 'tag-1', 'X-CSRF-Token': s.csrfToken },
  });
  assert.equal(made.status, 200, made.text());
  assert.equal(made.json().hub.basename, 'lab');
  assert.equal(made.json().hub.hubURL, hub.url);

  for (const user of ['Alice', '', 'bob']) {
    for (const headers of [{}, { 'X-Qorv-Relay': '1' }]) {
      const a = await hub.request(key, { path: '/v1/hub', user, headers });
      assert.equal(a.status, 403, `${user} ${JSON.stringify(headers)}`);
      assert.equal(a.json().message, 'this base is signed in to the hub as another account');
    }
  }
  const relayGet = await hub.request(key, { path: '/v1/hub/relay/message', headers: { 'X-Qorv-Relay': '1' } });
  assert.equal(relayGet.status, 404);
  assert.equal(relayGet.json().message, 'not found');
  const relayOther = await hub.request(key, { method: 'POST', path: '/v1/hub', headers: { 'X-Qorv-Relay': '1' }, body: '{}' });
  assert.equal(relayOther.status, 404);

  // The operator page itself.
  const page = await hub.request(key, { path: '/', headers: { Accept: 'text/html' } });
  assert.equal(page.status, 200);
  assert.match(page.headers['content-type'], /text\/html/);

  // Several requests on one kept-alive stream, and streams side by side.
  const stream = hub.openStream(key);
  for (let i = 0; i < 3; i++) assert.equal((await stream.get('/v1/health')).status, 200);
  stream.close();
  const many = await Promise.all(Array.from({ length: 20 }, () => hub.request(key, { path: '/v1/health' })));
  assert.ok(many.every((a) => a.status === 200));
});

test('the tunnel keeper: a dropped tunnel comes back, refusals stop it or slow it', async (t) => {
  const hub = await hubFor(t);
  const { key, base } = await signedInBase(t, hub);
  await hub.waitTunnel(key);
  const count = () => hub.tunnelAttempts.filter((a) => a.key === key).length;

  hub.dropTunnel(key);
  await until(() => !hub.tunnels.has(key), 'the drop');
  await hub.waitTunnel(key);
  assert.equal(count(), 2);

  // 4409: logged, and the next try only after a minute.
  hub.closeTunnel(key, 4409, 'another tunnel of this device');
  await until(() => base.stderr.includes('tunnel: hub refused the tunnel (4409): another tunnel of this device\n'), 'the 4409 line').catch((e) => { throw new Error(e.message + base.stderr); });
  await sleep(3000);
  assert.equal(count(), 2);
  assert.ok(!base.stderr.includes('not reconnecting'));
});

for (const code of [4401, 4426]) {
  test(`the tunnel keeper stops for good after close code ${code}`, async (t) => {
    const hub = await hubFor(t);
    const { key, base } = await signedInBase(t, hub);
    await hub.waitTunnel(key);
    hub.closeTunnel(key, code, 'go away');
    await until(() => base.stderr.includes(`tunnel: hub refused the tunnel (${code}): go away; not reconnecting\n`), 'the stop line');
    await sleep(2500);
    assert.equal(hub.tunnelAttempts.filter((a) => a.key === key).length, 1);
  });
}

test('a device key the hub does not know stops the keeper at once', async (t) => {
  const hub = await hubFor(t);
  const home = makeHome(t);
  writeConfig(home, { hub: { url: hub.url, username: 'alice', key: 'not-a-key' } });
  const base = await startBase(home, { t });
  await until(
    () => base.stderr.includes('tunnel: hub refused the tunnel (4401): the hub does not know this device key; not reconnecting\n'),
    'the stop line',
  );
  await sleep(2500);
  assert.equal(hub.tunnelAttempts.length, 1);
  assert.ok(!base.stderr.includes('not-a-key'), 'the key is never logged');
});

test('the page signs the base in, which restarts in place and comes back on the tunnel', async (t) => {
  const hub = await hubFor(t);
  const home = makeHome(t);
  const env = { QORV_HUB_URL: hub.url + '/' };
  const base = await startBase(home, { t, env });
  const info = await send({ url: base.url, path: '/v1/hub' });
  assert.equal(info.status, 200);
  assert.equal(info.json.signedIn, false);
  assert.equal(info.json.canSignIn, true);
  assert.equal(info.json.hubURL, hub.url);
  assert.match(info.json.suggested, /^[a-z0-9]{1,30}$/);

  const bySocket = await send({ socket: home.socket, method: 'POST', path: '/v1/hub/login', body: '{"login":"alice","password":"x"}' });
  assert.equal(bySocket.status, 403);
  assert.equal(bySocket.json.message, 'only the operator page signs in');
  const empty = await send({ url: base.url, method: 'POST', path: '/v1/hub/login', body: '{"login":" ","password":"x","extra":1}' });
  assert.equal(empty.status, 400);
  assert.equal(empty.json.message, 'enter your username or email and password');
  const wrong = await send({ url: base.url, method: 'POST', path: '/v1/hub/login', body: '{"login":"alice","password":"nope"}' });
  assert.equal(wrong.status, 403);
  assert.equal(wrong.json.message, 'wrong username or password');
  const taken = await send({ url: base.url, method: 'POST', path: '/v1/hub/login', body: '{"login":"alice","password":"correct horse","basename":"lab"}' });
  assert.equal(taken.status, 409);
  assert.deepEqual(taken.json.taken, ['lab']);

  const ok = await send({
    url: base.url, method: 'POST', path: '/v1/hub/login',
    body: JSON.stringify({ login: ' alice ', password: account.password, basename: ' studio ' }),
  });
  assert.equal(ok.status, 200, ok.text);
  assert.deepEqual(ok.json, { signedIn: true, restarting: true, username: 'alice', basename: 'studio', baseURL: 'https://studio.alice.hub.test' });
  const cfg = readConfig(home);
  assert.equal(cfg.hub.url, hub.url);
  // Without the launcher the old process hands over to a copy of itself, which comes back
  // signed in and opens the tunnel with the new key.
  const ended = await base.exit;
  assert.equal(ended.status, 0);
  // The copy runs in a session of its own, so nothing else ends it.
  let copy = 0;
  t.after(() => {
    const pid = copy || readPage(home.pageFile)?.pid;
    if (pid && pid !== base.child.pid) try { process.kill(pid, 'SIGTERM'); } catch {}
  });
  const page = await until(() => { const p = readPage(home.pageFile); return p?.pid && p.pid !== base.child.pid && p.url ? p : null; }, 'the new page file');
  copy = page.pid;
  await hub.waitTunnel(cfg.hub.key);
  const after = await send({ url: page.url, path: '/v1/session' });
  assert.equal(after.json.login, true);
  assert.equal(after.json.hubLogin, true);
});

test('under the launcher the sign-in ends the base with status 75', async (t) => {
  const hub = await hubFor(t);
  const home = makeHome(t);
  const base = await startBase(home, { t, env: { QORV_HUB_URL: hub.url, QORV_LAUNCHER: '1' } });
  const ok = await send({
    url: base.url, method: 'POST', path: '/v1/hub/login',
    body: JSON.stringify({ login: 'alice', password: account.password, basename: '' }),
  });
  assert.equal(ok.status, 200, ok.text);
  assert.match(ok.json.basename, /^[a-z0-9]{1,30}$/);
  assert.notEqual(ok.json.basename, 'lab');
  const ended = await base.exit;
  assert.equal(ended.status, 75);
  assert.match(base.stderr, new RegExp(`signed in to ${hub.url} as alice, base "${ok.json.basename}"; restarting`));
});
