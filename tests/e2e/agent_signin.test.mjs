// The coding agents' sign-in from the page and their status, against stand-ins of their
// programs first on the daemon's PATH.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';
import { makeHome, startBase } from './lib/harness.mjs';
import { send } from './lib/request.mjs';
import { agentClis, alive } from '../fakes/agent-clis/setup.mjs';

async function setup(t, opts = {}) {
  const home = makeHome(t);
  const clis = agentClis(home.dir, opts);
  const grokHome = join(home.dir, 'grok');
  const geminiHome = join(home.dir, 'gemini');
  const env = {
    ...clis.env,
    GROK_HOME: grokHome,
    GEMINI_HOME: geminiHome,
    CODEX_HOME: join(home.dir, 'codex'),
    QORV_BASE_GOOGLE_CLIENT_SECRET: 'top-secret',
    QORV_HUB_TOKEN: 'hub-secret',
    KEEP_ME: 'yes',
  };
  for (const [k, v] of Object.entries(opts.env ?? {})) env[k] = v;
  const base = await startBase(home, { t, env });
  const page = (method, path, body) =>
    send({
      url: base.url,
      method,
      path,
      headers: body === undefined ? {} : { 'Content-Type': 'application/json' },
      body: body === undefined ? undefined : typeof body === 'string' ? body : JSON.stringify(body),
    });
  return { home, base, clis, grokHome, geminiHome, page };
}

async function until(fn, what, ms = 20_000) {
  const end = Date.now() + ms;
  for (;;) {
    const v = await fn();
    if (v) return v;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await sleep(100);
  }
}

test('status of the four agents: commands, files, absent programs and the environment they get', async (t) => {
  const { home, clis, grokHome, geminiHome, page } = await setup(t);
  mkdirSync(grokHome, { recursive: true });
  writeFileSync(join(grokHome, 'auth.json'), '');
  mkdirSync(join(geminiHome, 'antigravity-acp', 'acp_token.json'), { recursive: true });
  let r = await page('GET', '/v1/settings/agent-logins');
  assert.equal(r.status, 200, r.text);
  assert.deepEqual(r.json, {
    antigravity: { installed: true, loggedIn: false },
    claude: { installed: true, loggedIn: true, detail: 'ops@example.test max' },
    codex: { installed: true, loggedIn: true, detail: 'Logged in using ChatGPT' },
    grok: { installed: true, loggedIn: false },
  });
  const status = clis.calls().filter((c) => c.args.includes('status'));
  assert.equal(status.length, 2);
  for (const c of status) {
    assert.equal(c.cwd, home.dir, 'the home folder is the working folder');
    assert.deepEqual(c.env, { TERM: 'dumb', NO_COLOR: '1', KEEP_ME: 'yes' }, 'no secret of the base reaches an agent');
  }

  // Signed out, a status without JSON, a failing codex with output, a filled auth.json.
  writeFileSync(join(grokHome, 'auth.json'), '{"t":1}');
  clis.script('claude', { status: { raw: 'Not logged in\n', exit: 1 } });
  clis.script('codex', { status: { out: 'Not logged in\n', exit: 1 } });
  r = await page('GET', '/v1/settings/agent-logins');
  assert.deepEqual(r.json.claude, { installed: true, loggedIn: false });
  assert.deepEqual(r.json.codex, { installed: true, loggedIn: false });
  assert.deepEqual(r.json.grok, { installed: true, loggedIn: true, detail: 'signed in on this computer' });
  // Claude's JSON counts whatever its exit status; codex's detail is its last line, cut.
  clis.script('claude', { status: { loggedIn: true, email: ' me@example.test', subscriptionType: '', exit: 3 } });
  clis.script('codex', { status: { out: 'first\r\n\n  Logged in ' + 'é'.repeat(80) + '!\n\n' } });
  r = await page('GET', '/v1/settings/agent-logins');
  assert.deepEqual(r.json.claude, { installed: true, loggedIn: true, detail: 'me@example.test' });
  assert.equal(r.json.codex.detail, 'é'.repeat(59) + '!', 'the last 120 bytes, cut at a whole character');

  // The socket is not the page.
  const sock = await send({ socket: home.socket, path: '/v1/settings/agent-logins' });
  assert.deepEqual([sock.status, sock.json], [403, { message: 'agent sign-in is only for the operator page' }]);
  for (const [method, path] of [
    ['POST', '/v1/settings/agent-logins/codex'],
    ['DELETE', '/v1/settings/agent-logins/codex'],
    ['POST', '/v1/settings/agent-logins/codex/code'],
  ]) {
    const s = await send({ socket: home.socket, method, path });
    assert.equal(s.status, 403, `${method} ${path}`);
  }
  const unknown = await page('POST', '/v1/settings/agent-logins/opencode');
  assert.deepEqual([unknown.status, unknown.json], [404, { message: 'no sign-in for this agent' }]);
});

test('without the programs: not installed, a sign-in start says so, a signed-in file still counts', async (t) => {
  const { grokHome, page } = await setup(t, { onPath: false });
  mkdirSync(grokHome, { recursive: true });
  writeFileSync(join(grokHome, 'auth.json'), '{"t":1}');
  const r = await page('GET', '/v1/settings/agent-logins');
  assert.deepEqual(r.json, {
    antigravity: { installed: false, loggedIn: false },
    claude: { installed: false, loggedIn: false },
    codex: { installed: false, loggedIn: false },
    grok: { installed: false, loggedIn: true, detail: 'signed in on this computer' },
  });
  for (const [image, name] of [['claude', 'Claude Code'], ['antigravity', 'Antigravity'], ['grok', 'Grok Build'], ['codex', 'Codex']]) {
    const s = await page('POST', `/v1/settings/agent-logins/${image}`);
    assert.deepEqual([s.status, s.json], [409, { message: `${name} is not installed for this account` }]);
  }
});

test('hanging status commands are ended at 10 s with their children, in parallel', async (t) => {
  const { clis, page } = await setup(t);
  clis.script('codex', { status: { hang: true, out: 'Logged in\n' } });
  clis.script('claude', { status: { hang: true, loggedIn: true, email: 'a@b', subscriptionType: 'pro' } });
  const started = Date.now();
  const r = await page('GET', '/v1/settings/agent-logins');
  const took = Date.now() - started;
  assert.ok(took >= 9_500 && took < 16_000, `took ${took} ms`);
  assert.deepEqual(r.json.codex, { installed: true, loggedIn: false }, 'ended codex counts as signed out');
  assert.deepEqual(r.json.claude, { installed: true, loggedIn: true, detail: 'a@b pro' }, 'what claude printed counts');
  for (const tag of ['codex-status', 'claude-status']) {
    const pid = clis.child(tag);
    await until(() => !alive(pid), `${tag}'s child to end`, 5_000);
  }
});

test('codex device sign-in: the address, then the code from a later chunk; reported once', async (t) => {
  const { clis, page } = await setup(t);
  clis.script('codex', { login: { gapMs: 1200, coloured: true, url: 'https://auth.example.test/codex/device' } });
  const started = Date.now();
  const r = await page('POST', '/v1/settings/agent-logins/codex');
  assert.equal(r.status, 200, r.text);
  assert.ok(Date.now() - started >= 1_100, 'the answer waits for the code');
  assert.deepEqual(r.json, { state: 'pending', url: 'https://auth.example.test/codex/device', code: 'ABCD-EFGH', pastes: false });
  const done = await until(async () => {
    const s = await page('GET', '/v1/settings/agent-logins');
    return s.json.codex.login?.state === 'done' && s.json.codex.login;
  }, 'the sign-in to end');
  assert.equal(done.code, 'ABCD-EFGH');
  const after = await page('GET', '/v1/settings/agent-logins');
  assert.equal(after.json.codex.login, undefined, 'an ended sign-in is reported once');
  assert.equal(clis.calls('codex').find((c) => c.args[1] === '--device-auth').env.TERM, 'dumb');

  // A code printed before the address is not taken; the answer comes when the process ends.
  clis.script('codex', { login: { codeFirst: true, endMs: 300, exit: 1, fail: 'Error: login was not completed' } });
  const early = await page('POST', '/v1/settings/agent-logins/codex');
  assert.equal(early.status, 200);
  assert.equal(early.json.code, undefined);
  assert.equal(early.json.state, 'failed');
  assert.equal(early.json.error, 'Your code: ABCD-EFGH\nOpen https://auth.example.test/device in your browser\nError: login was not completed');
});

test('claude: refused codes leave the sign-in waiting, the right one signs in', async (t) => {
  const { clis, page } = await setup(t);
  clis.script('claude', { login: { code: 'good-code#1' } });
  const r = await page('POST', '/v1/settings/agent-logins/claude');
  assert.equal(r.status, 200, r.text);
  assert.deepEqual(r.json, { state: 'pending', url: 'https://claude.example.test/oauth/authorize?code=true&state=x', pastes: true });
  const paste = (body) => page('POST', '/v1/settings/agent-logins/claude/code', body);
  for (const [body, status, message] of [
    [{ code: 'two words' }, 400, 'that does not look like a sign-in code'],
    [{ code: '   ' }, 400, 'that does not look like a sign-in code'],
    [{ code: 'a'.repeat(2049) }, 400, 'that does not look like a sign-in code'],
    [{ code: 'x', extra: 1 }, 400, 'invalid JSON'],
    ['{"code":', 400, 'invalid JSON'],
  ]) {
    const p = await paste(body);
    assert.deepEqual([p.status, p.json], [status, { message }], JSON.stringify(body).slice(0, 40));
  }
  assert.equal((await paste({ code: 'wrong-one' })).status, 204);
  await sleep(300);
  let s = await page('GET', '/v1/settings/agent-logins');
  assert.equal(s.json.claude.login.state, 'pending', 'a wrong code keeps the sign-in going');
  assert.equal((await paste({ code: ' good-code#1 ' })).status, 204);
  const done = await until(async () => {
    const v = await page('GET', '/v1/settings/agent-logins');
    return v.json.claude.login?.state !== 'pending' && v.json.claude.login;
  }, 'claude to finish');
  assert.equal(done.state, 'done');
  const late = await paste({ code: 'good-code#1' });
  assert.deepEqual([late.status, late.json], [409, { message: 'no sign-in is waiting for a code' }]);
  const codex = await page('POST', '/v1/settings/agent-logins/codex/code', { code: 'x' });
  assert.deepEqual([codex.status, codex.json], [409, { message: 'no sign-in is waiting for a code' }]);
});

test('cancel and a new start end the whole process group; the old run is never reported', async (t) => {
  const { clis, page } = await setup(t);
  clis.script('grok', { login: { hang: true } });
  const first = await page('POST', '/v1/settings/agent-logins/grok');
  assert.equal(first.json.state, 'pending');
  const firstChild = clis.child('grok-login');
  const second = await page('POST', '/v1/settings/agent-logins/grok');
  assert.equal(second.json.state, 'pending');
  await until(() => !alive(firstChild), 'the first run to end');
  const secondChild = clis.child('grok-login');
  assert.notEqual(secondChild, firstChild);
  let s = await page('GET', '/v1/settings/agent-logins');
  assert.equal(s.json.grok.login.state, 'pending', 'the new run is the one shown');
  const del = await page('DELETE', '/v1/settings/agent-logins/grok');
  assert.equal(del.status, 204);
  await until(() => !alive(secondChild), 'the cancelled run to end');
  s = await page('GET', '/v1/settings/agent-logins');
  assert.equal(s.json.grok.login, undefined);
  assert.equal((await page('DELETE', '/v1/settings/agent-logins/grok')).status, 204, 'nothing running is fine');
});

test('antigravity: the pasted loopback address is requested by the base itself', async (t) => {
  const { clis, page } = await setup(t);
  const start = async () => {
    const r = await page('POST', '/v1/settings/agent-logins/antigravity');
    assert.equal(r.status, 200, r.text);
    assert.equal(r.json.pasteAddress, true);
    assert.equal(r.json.pastes, true);
    const redirect = new URL(new URL(r.json.url).searchParams.get('redirect_uri'));
    return redirect.port;
  };
  const paste = (code) => page('POST', '/v1/settings/agent-logins/antigravity/code', { code });
  clis.script('agy_acp_server', { badCode: 'bad' });
  const port = await start();
  const hint = `paste the whole address the browser ended on after sign-in; it starts with http://127.0.0.1:${port}`;
  for (const text of [
    `http://example.test:${port}/oauth2callback?code=x`,
    `https://127.0.0.1:${port}/oauth2callback?code=x`,
    `http://127.0.0.1:${Number(port) + 1}/oauth2callback?code=x`,
    `http://127.0.0.1:${port}/oauth2callback?code=${'x'.repeat(4100)}`,
    'not an address',
  ]) {
    const r = await paste(text);
    assert.deepEqual([r.status, r.json], [400, { message: hint }], text.slice(0, 60));
  }
  const denied = await paste(`http://127.0.0.1:${port}/oauth2callback?error=access_denied`);
  assert.deepEqual([denied.status, denied.json], [400, { message: 'Google answered access_denied; sign in again' }]);
  const ok = await paste(`http://localhost:${port}/oauth2callback?code=fine&state=s`);
  assert.equal(ok.status, 204, ok.text);
  assert.equal((await paste(`http://127.0.0.1:${port}/x`)).json.message, 'no sign-in is waiting');
  let s = await page('GET', '/v1/settings/agent-logins');
  assert.equal(s.json.antigravity.login.state, 'done');
  assert.equal((await paste(`http://127.0.0.1:${port}/x`)).json.message, 'no sign-in is waiting for a code');
  const agy = clis.calls('agy_acp_server')[0];
  assert.deepEqual(agy.args, ['--uid=']);
  assert.equal(agy.env.BROWSER, 'true');
  assert.equal(agy.env.QORV_BASE_GOOGLE_CLIENT_SECRET, undefined);

  // The agent refusing the code: its message ends the view's error.
  const port2 = await start();
  assert.equal((await paste(`http://127.0.0.1:${port2}/oauth2callback?code=bad`)).status, 204);
  s = await page('GET', '/v1/settings/agent-logins');
  assert.equal(s.json.antigravity.login.state, 'failed');
  assert.ok(s.json.antigravity.login.error.endsWith('token exchange refused for bad'), s.json.antigravity.login.error);

  // Its listener gone and no answer: the base says the sign-in is no longer waiting.
  clis.script('agy_acp_server', { closeListener: true });
  const port3 = await start();
  const gone = await paste(`http://127.0.0.1:${port3}/oauth2callback?code=x`);
  assert.deepEqual([gone.status, gone.json], [502, { message: 'the sign-in was no longer waiting on this computer; start again' }]);
});
