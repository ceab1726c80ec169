// The sign-in gate of the page listener: signing in and out, the session cookie and CSRF token,
// back-off after wrong passwords, and sessions that outlive a restart but not a new password.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { makeHome, startBase } from './lib/harness.mjs';
import { send } from './lib/request.mjs';

// bcrypt at the lowest cost, so that the tests stay quick: "correct horse" and "new password".
const horse = '$2b$04$jSlW3W5EAHSB5bhxSjU4AOur4vnDtg7gWRpgTurKy/.SeQXSgqSnC';
const newPassword = '$2b$04$y4Nobx6Dgybb8mIFxqprF.PepuxM7ubFKd2V7fVcx2OSY6KncqM7a';

function withLogin(home, hash) {
  const file = join(home.dir, 'config.json');
  writeFileSync(file, JSON.stringify({ username: 'ops', passwordHash: hash }), { mode: 0o600 });
  home.env.QORV_BASE_CONFIG = file;
  return home;
}

async function signIn(url, password = 'correct horse') {
  const r = await send({
    url,
    method: 'POST',
    path: '/v1/login',
    headers: { 'Content-Type': 'application/json' },
    body: JSON.stringify({ username: 'ops', password }),
  });
  const cookie = (r.headers['set-cookie'] ?? [''])[0].split(';')[0];
  return { r, cookie, csrf: r.json?.csrfToken };
}

test('the page needs a session; the socket does not', async (t) => {
  const home = withLogin(makeHome(t), horse);
  const base = await startBase(home, { t });
  const anon = await send({ url: base.url, path: '/v1/health' });
  assert.equal(anon.status, 401);
  assert.deepEqual(anon.json, { message: 'sign in' });
  const page = await send({ url: base.url, path: '/work', headers: { Accept: 'text/html' } });
  assert.equal(page.status, 200, 'the page itself is open');
  const oauth = await send({ url: base.url, path: '/oauth/other', headers: { Accept: 'text/html' } });
  assert.equal(oauth.status, 303);
  assert.equal(oauth.headers.location, '/login');
  assert.equal((await send({ socket: home.socket, path: '/v1/health' })).status, 200);

  const s = await send({ url: base.url, path: '/v1/session' });
  assert.deepEqual(s.json, { login: true, authenticated: false, hubLogin: false });
  const loginPage = await send({ url: base.url, path: '/login?error=invalid' });
  assert.equal(loginPage.status, 200);
  assert.match(loginPage.headers['content-type'], /^text\/html/);
  assert.match(loginPage.text, /That username or password is wrong\./);
});

test('sign in, use the CSRF token, sign out', async (t) => {
  const home = withLogin(makeHome(t), horse);
  const base = await startBase(home, { t });
  const { r, cookie, csrf } = await signIn(base.url);
  assert.equal(r.status, 200);
  assert.equal(r.json.ok, true);
  assert.match(csrf, /^[0-9a-f]{64}$/);
  assert.match(r.headers['set-cookie'][0], /^qorv_base_session=[0-9a-f]{64}; Path=\/; Expires=.*; HttpOnly; SameSite=Lax$/);

  const health = await send({ url: base.url, path: '/v1/health', headers: { Cookie: cookie } });
  assert.equal(health.status, 200);
  const s = await send({ url: base.url, path: '/v1/session', headers: { Cookie: cookie } });
  assert.equal(s.json.username, 'ops');
  assert.equal(s.json.csrfToken, csrf);
  assert.equal(s.json.authenticated, true);

  const noToken = await send({ url: base.url, method: 'POST', path: '/v1/connectors/gmail', headers: { Cookie: cookie } });
  assert.equal(noToken.status, 403);
  assert.deepEqual(noToken.json, { message: 'missing CSRF token' });
  const withToken = await send({ url: base.url, method: 'POST', path: '/v1/connectors/gmail', headers: { Cookie: cookie, 'X-CSRF-Token': csrf } });
  assert.match(withToken.json.message, /^google OAuth client is not configured/, 'through the gate to the route');

  const out = await send({ url: base.url, method: 'POST', path: '/v1/logout', headers: { Cookie: cookie, 'X-CSRF-Token': csrf } });
  assert.equal(out.status, 303);
  assert.equal(out.headers.location, '/login');
  assert.match(out.headers['set-cookie'][0], /^qorv_base_session=; .*Max-Age=0/);
  assert.equal((await send({ url: base.url, path: '/v1/health', headers: { Cookie: cookie } })).status, 401);

  // The form of the login page: a redirect either way.
  const form = await send({ url: base.url, method: 'POST', path: '/v1/login', body: 'username=ops&password=correct+horse' });
  assert.equal(form.status, 303);
  assert.equal(form.headers.location, '/');
  assert.match(form.headers['set-cookie'][0], /^qorv_base_session=[0-9a-f]{64};/);
});

test('wrong passwords back off; bodies are read strictly and up to 64 KiB', async (t) => {
  const home = withLogin(makeHome(t), horse);
  const base = await startBase(home, { t });
  const wrong = await signIn(base.url, 'wrong');
  assert.equal(wrong.r.status, 401);
  assert.deepEqual(wrong.r.json, { message: 'invalid username or password' });
  const held = await signIn(base.url);
  assert.equal(held.r.status, 429, 'even the right password waits out the back-off');
  assert.equal(held.r.headers['retry-after'], '1');
  assert.deepEqual(held.r.json, { message: 'too many attempts', retryAfter: 1 });
  const form = await send({ url: base.url, method: 'POST', path: '/v1/login', body: 'username=ops&password=x' });
  assert.equal(form.status, 303);
  assert.match(form.headers.location, /^\/login\?error=limited&retry=\d+$/);

  const json = (obj) => ({ url: base.url, method: 'POST', path: '/v1/login', headers: { 'Content-Type': 'application/json' }, body: obj });
  const extra = await send(json(JSON.stringify({ username: 'ops', password: 'x', remember: true })));
  assert.equal(extra.status, 400);
  assert.deepEqual(extra.json, { message: 'invalid login' });
  // A whole body of exactly 64 KiB is read; one byte more is cut and does not parse.
  const sized = (n) => {
    const head = '{"username":"ops","password":"';
    return head + 'x'.repeat(n - head.length - 2) + '"}';
  };
  const atLimit = await send(json(sized(65536)));
  assert.notEqual(atLimit.status, 400, 'exactly the limit is read whole');
  const over = await send(json(sized(65537)));
  assert.equal(over.status, 400);
  assert.deepEqual(over.json, { message: 'invalid login' });
});

test('sessions outlive a restart and end with a new password', async (t) => {
  const home = withLogin(makeHome(t), horse);
  let base = await startBase(home, { t });
  const { cookie } = await signIn(base.url);
  await base.stop();
  base = await startBase(home, { t });
  const after = await send({ url: base.url, path: '/v1/session', headers: { Cookie: cookie } });
  assert.equal(after.json.authenticated, true, 'the stored session came back');
  await base.stop();
  withLogin(home, newPassword);
  base = await startBase(home, { t });
  const changed = await send({ url: base.url, path: '/v1/session', headers: { Cookie: cookie } });
  assert.equal(changed.json.authenticated, false);
  assert.equal((await signIn(base.url, 'new password')).r.status, 200);
});
