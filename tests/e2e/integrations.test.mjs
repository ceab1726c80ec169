// The API integrations against loopback stand-ins of GitHub, GitLab and Cloudflare: accounts
// from the page, the tokens file, the device sign-in, the hub-brokered sign-in and its renewal,
// and the bots' relay.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { statSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';
import { makeHome, startBase, program } from './lib/harness.mjs';
import { connect } from '../mcp-client/client.mjs';
import { send } from './lib/request.mjs';
import { startIntegrations } from '../fakes/integrations/integrations.mjs';

async function setup(t, { hub = false } = {}) {
  const fake = await startIntegrations();
  t.after(() => fake.close());
  const home = makeHome(t);
  if (hub) writeFileSync(join(home.base, 'config.json'), JSON.stringify({ hub: { url: `${fake.base}/`, username: 'alice', key: 'hub-key' } }));
  const base = await startBase(home, {
    t,
    env: {
      QORV_BASE_GITHUB_API_URL: `${fake.base}/gh/`,
      QORV_BASE_GITHUB_URL: `${fake.base}/web`,
      QORV_BASE_CLOUDFLARE_API_URL: `${fake.base}/cf`,
      QORV_BASE_GITHUB_CLIENT_ID: ' client-1 ',
    },
  });
  const json = (body) => (body === undefined ? {} : { 'Content-Type': 'application/json' });
  const enc = (body) => (body === undefined ? undefined : typeof body === 'string' ? body : JSON.stringify(body));
  // With a hub account the page signs in as alice, whom the hub knows.
  const signed = {};
  if (hub) {
    const login = await send({ url: base.url, method: 'POST', path: '/v1/login', headers: json({}), body: enc({ username: 'alice', password: 'pw' }) });
    assert.equal(login.status, 200, login.text);
    signed.Cookie = login.headers['set-cookie'][0].split(';')[0];
    signed['X-CSRF-Token'] = (await send({ url: base.url, path: '/v1/session', headers: signed })).json.csrfToken;
  }
  const page = (method, path, body) => send({ url: base.url, method, path, headers: { ...json(body), ...signed }, body: enc(body) });
  const sock = (method, path, body) => send({ socket: home.socket, method, path, headers: json(body), body: enc(body) });
  const file = join(home.base, 'db', 'api-tokens.json');
  return { fake, home, base, page, sock, file };
}

test('accounts from the page: pasted tokens per service, refusals, the file and removal', async (t) => {
  const { fake, page, sock, file } = await setup(t);
  const refused = await sock('GET', '/v1/integrations');
  assert.deepEqual([refused.status, refused.json], [403, { message: 'connections are made on the operator page' }]);
  let r = await page('GET', '/v1/integrations');
  assert.equal(r.status, 200, r.text);
  assert.deepEqual(r.json.map((s) => [s.name, s.connected, s.accounts, s.deviceFlow ?? false]), [
    ['github', false, [], true],
    ['gitlab', false, [], false],
    ['cloudflare', false, [], false],
  ]);

  r = await page('PUT', '/v1/integrations/github', { token: '  gh-octo ', url: '' });
  assert.equal(r.status, 200, r.text);
  assert.equal(r.json.account, 'octo');
  assert.equal(r.json.via, 'token');
  const user = fake.requests.find((q) => q.path === '/gh/user');
  assert.equal(user.headers.authorization, 'Bearer gh-octo');
  assert.equal(user.headers.accept, 'application/vnd.github+json');
  assert.equal(user.headers['x-github-api-version'], '2022-11-28');
  assert.equal(user.headers['user-agent'], 'qorv-base');
  assert.equal(statSync(file).mode & 0o777, 0o600);
  const stored = JSON.parse(readFileSync(file, 'utf8'));
  assert.equal(stored.version, 2);
  assert.equal(stored.accounts.github[0].token, 'gh-octo');

  for (const [name, body, message] of [
    ['github', { token: 'bad-one' }, 'GitHub did not take the token (HTTP 401)'],
    ['github', { token: 'two words' }, 'a token has no spaces or line breaks'],
    ['github', { token: '' }, 'paste the token'],
    ['jira', { token: 'x' }, '"jira" is not github, gitlab, or cloudflare'],
    ['GitHub', { token: 'x' }, '"GitHub" is not github, gitlab, or cloudflare'],
    ['gitlab', { token: 'gl-me', url: 'http://gitlab.example.test' }, 'use the https address of the GitLab; plain http is only for this computer'],
    ['cloudflare', { token: 'cf-dead' }, 'Cloudflare did not take the token (HTTP 401)'],
    ['github', { token: 'x', extra: 1 }, 'invalid JSON'],
  ]) {
    const before = readFileSync(file, 'utf8');
    const f = await page('PUT', `/v1/integrations/${name}`, body);
    assert.deepEqual([f.status, f.json], [400, { message }], JSON.stringify(body));
    assert.equal(readFileSync(file, 'utf8'), before, 'a refusal leaves the file as it was');
  }

  r = await page('PUT', '/v1/integrations/gitlab', { token: 'gl-me', url: `${fake.base}/gl/api/v4/` });
  assert.equal(r.status, 200, r.text);
  assert.deepEqual([r.json.account, r.json.url], ['me', `${fake.base}/gl`]);
  assert.equal(fake.requests.findLast((q) => q.path === '/gl/api/v4/user').headers['private-token'], 'gl-me');
  r = await page('PUT', '/v1/integrations/cloudflare', { token: 'cf-active' });
  assert.equal(r.json.account, 'API token');
  r = await page('PUT', '/v1/integrations/cloudflare', { token: 'cf-inactive-accounts' });
  assert.equal(r.json.account, '2 accounts');
  assert.deepEqual(r.json.accounts.map((a) => [a.id, a.account]), [['cloudflare-1', 'API token'], ['cloudflare-2', 'Acme, Beta']]);

  const two = await page('DELETE', '/v1/integrations/cloudflare');
  assert.deepEqual([two.status, two.json], [400, { message: 'cloudflare has 2 accounts; say which to disconnect' }]);
  assert.equal((await page('DELETE', '/v1/integrations/cloudflare/accounts/cloudflare-1')).status, 204);
  assert.equal((await page('DELETE', '/v1/integrations/cloudflare')).status, 204);
  const none = await page('DELETE', '/v1/integrations/cloudflare');
  assert.deepEqual([none.status, none.json], [400, { message: 'cloudflare is not connected' }]);

  // A tokens file that does not decode is listed as empty and never written over.
  writeFileSync(file, '{"version": 2, "accounts": ');
  r = await page('GET', '/v1/integrations');
  assert.equal(r.json[0].connected, false);
  const kept = await page('PUT', '/v1/integrations/github', { token: 'gh-octo' });
  assert.deepEqual([kept.status, kept.json], [400, { message: 'api-tokens.json does not decode; fix or remove it' }]);
  assert.equal(readFileSync(file, 'utf8'), '{"version": 2, "accounts": ');

  const signIn = await page('POST', '/v1/integrations/github/sign-in', {});
  assert.deepEqual([signIn.status, signIn.json], [502, { message: 'sign this base in to a hub first, or paste a token' }]);
  const done = await page('GET', '/oauth/integrations/done?s=never-issued');
  assert.equal(done.status, 200);
  assert.match(done.text, /The service did not connect/);
  assert.match(done.text, /this sign-in is unknown or expired; start it again/);
});

test('GitHub device sign-in: the code, polls past pending and a bad answer, then the account', async (t) => {
  const { page } = await setup(t);
  const start = await page('POST', '/v1/integrations/github/device');
  assert.equal(start.status, 200, start.text);
  assert.equal(start.json.state, 'pending');
  assert.equal(start.json.code, 'WXYZ-1234');
  assert.equal(start.json.url, 'https://github.example.test/login/device');
  let view;
  for (let i = 0; i < 100; i++) {
    view = (await page('GET', '/v1/integrations/github/device')).json;
    if (view.state !== 'pending') break;
    await sleep(200);
  }
  assert.equal(view.state, 'done', JSON.stringify(view));
  assert.equal(view.code, undefined);
  const list = await page('GET', '/v1/integrations');
  assert.deepEqual([list.json[0].account, list.json[0].via], ['devicecat', 'github sign-in']);
  assert.equal((await page('DELETE', '/v1/integrations/github/device')).status, 204);
  assert.deepEqual((await page('GET', '/v1/integrations/github/device')).json, { state: 'none' });
});

test('the bots relay: grant, account choice, method, path and body checks, masking and the cut', async (t) => {
  const { fake, home, page, sock } = await setup(t);
  assert.equal((await page('PUT', '/v1/integrations/github', { token: 'gh-octo' })).status, 200);
  const call = (body, name = 'github') => sock('POST', `/v1/crews/main/agents/core/integrations/${name}`, body);
  const crews = await sock('GET', '/v1/crews');
  if (crews.status !== 200) assert.fail(`no crew engine: ${crews.text}`);
  const denied = await call({ path: '/user' });
  assert.deepEqual([denied.status, denied.json], [400, { message: 'bot "core" is not granted github' }]);
  const grant = await sock('POST', '/v1/crews/main/agents/core/connectors/github');
  assert.equal(grant.status, 204, grant.text);

  const accounts = await sock('POST', '/v1/crews/main/agents/core/integrations/github/accounts');
  assert.deepEqual(accounts.json.accounts.map((a) => a.id), ['github-1']);
  assert.equal(JSON.stringify(accounts.json).includes('gh-octo'), false);

  const echo = await call({ method: ' post ', path: '/echo', body: ' [1, 2] ' }, 'GitHub');
  assert.equal(echo.status, 200, echo.text);
  assert.equal(echo.json.status, 200);
  assert.equal(echo.json.body.method, 'POST');
  assert.equal(echo.json.body.auth, 'Bearer [token]');
  assert.equal(echo.json.body.body, '[1, 2]');
  assert.equal(echo.json.body.copies.length, 900);
  assert.equal(echo.text.includes('gh-octo'), false, 'the token never reaches the bot');
  const sent = fake.requests.findLast((q) => q.path === '/gh/echo');
  assert.equal(sent.headers['content-type'], 'application/json');

  const notFound = await call({ path: '/status/404' });
  assert.deepEqual([notFound.status, notFound.json.status], [200, 404]);
  const exact = await call({ path: '/big?n=131072' });
  assert.equal(exact.json.truncated, undefined);
  assert.equal(typeof exact.json.body, 'string');
  const over = await call({ path: '/big?n=131073' });
  assert.equal(over.json.truncated, true);
  assert.equal(Buffer.byteLength(over.json.text), 131072);

  for (const [body, message] of [
    [{ method: 'HEAD', path: '/user' }, 'method is GET, POST, PUT, PATCH, or DELETE, not "HEAD"'],
    [{ path: 'user' }, 'path starts with one /, like /user or /repos/OWNER/REPO/issues'],
    [{ path: '/a/../b' }, 'the path may not contain .., a backslash, or #'],
    [{ path: '/a b' }, 'the path has no spaces; encode them as %20'],
    [{ path: '/user', body: '{a:1}' }, 'the body is not JSON'],
    [{ path: '/user', account: 'nobody' }, 'github has no account "nobody"; it has: octo (github-1)'],
    [{ path: '/user', colour: 'red' }, 'invalid JSON'],
  ]) {
    const before = fake.requests.length;
    const r = await call(body);
    assert.deepEqual([r.status, r.json], [400, { message }], JSON.stringify(body));
    assert.equal(fake.requests.length, before, 'a refused call reaches no service');
  }
  // The bot's own tool server shows the two tools of the granted, connected service and they
  // reach the relay.
  const mcp = await connect({ command: program('qorv-base'), args: ['mcp'], env: { ...home.env, QORV_BASE_CREW: 'main', QORV_BASE_AGENT: 'core' } });
  t.after(() => mcp.client.close());
  const names = (await mcp.client.listTools()).tools.map((x) => x.name);
  assert.ok(names.includes('qorv_base_github_api') && names.includes('qorv_base_github_accounts'), names.join(' '));
  assert.ok(!names.includes('qorv_base_gitlab_api'), 'not connected, not shown');
  const viaTool = await mcp.client.callTool({ name: 'qorv_base_github_api', arguments: { path: '/echo' } });
  assert.notEqual(viaTool.isError, true, JSON.stringify(viaTool));
  assert.match(viaTool.content[0].text, /Bearer \[token\]/);
  assert.ok(!viaTool.content[0].text.includes('gh-octo'));

  const gitlab = await call({ path: '/user' }, 'gitlab');
  assert.deepEqual([gitlab.status, gitlab.json], [400, { message: 'gitlab is not connected; the operator connects it in Settings > Connectors' }]);
});

test('connect cards: the coordinator learns each service state and the text to act on', async (t) => {
  const { page, sock } = await setup(t);
  const card = (body) => sock('POST', '/v1/crews/main/agents/core/connect', body);
  let r = await card({ service: '  GitHub ' });
  assert.equal(r.status, 200, r.text);
  assert.equal(r.json.service, 'github');
  assert.equal(r.json.state, 'not_connected');
  assert.equal(
    r.json.result,
    'A GitHub card is in your chat with the operator. GitHub is not connected. The operator connects or reconnects on the card; you never see the link, code, or token. Tell them to press the button on the card, and check again with this tool after they say it is done. Once it is connected, a bot granted github in Settings > Bots calls it with qorv_base_github_api.',
  );
  assert.equal((await page('PUT', '/v1/integrations/github', { token: 'gh-octo' })).status, 200);
  r = await card({ service: 'github', check: true });
  assert.deepEqual(r.json, {
    service: 'github',
    state: 'connected',
    result: 'GitHub: connected. No card was shown; call qorv_base_connect without check to show the operator one.',
  });
  r = await card({ service: 'codex', check: true });
  assert.deepEqual([r.json.state, r.json.detail], ['unavailable', 'Codex is not installed for this account']);
  const list = 'slack, claude, codex, antigravity, grok, github, gitlab, cloudflare';
  for (const body of [{ service: 'jira' }, undefined]) {
    const bad = await card(body);
    const name = body?.service ?? '';
    assert.deepEqual([bad.status, bad.json], [400, { message: `service "${name}" has no connect card; there are ${list}` }]);
  }
  const stranger = await sock('POST', '/v1/crews/main/agents/nobody/connect', { service: 'github' });
  assert.deepEqual([stranger.status, stranger.json], [403, { message: 'only the coordinator shows connect cards' }]);
});

// Signs in through the hub as the operator's browser would: begin, follow the hub's address back
// to the base's done route.
async function hubSignIn(page, service, body = {}) {
  const begun = await page('POST', `/v1/integrations/${service}/sign-in`, body);
  assert.equal(begun.status, 200, begun.text);
  const back = new URL(new URL(begun.json.authUrl).searchParams.get('back'));
  return { begun, back, done: await page('GET', back.pathname + back.search) };
}

test('hub sign-in: offered services, PKCE begin and pickup, the done page, one use per state', async (t) => {
  const { fake, base, page, file } = await setup(t, { hub: true });
  const list = await page('GET', '/v1/integrations');
  assert.equal(list.status, 200, list.text);
  assert.deepEqual(list.json.map((s) => [s.name, s.signIn ?? false]), [['github', true], ['gitlab', true], ['cloudflare', false]]);

  const { back, done } = await hubSignIn(page, 'github', { page: '/crews/main', another: true });
  const begin = fake.requests.find((r) => r.path === '/v1/oauth/github/begin');
  assert.equal(begin.headers.authorization, 'Bearer hub-key');
  const sent = JSON.parse(begin.body);
  assert.equal(sent.prompt, 'select_account');
  assert.match(sent.challenge, /^[A-Za-z0-9_-]{43}$/);
  assert.match(sent.return, new RegExp(`^${base.url}/oauth/integrations/done\\?s=[0-9a-f]{32}$`));
  const pickup = JSON.parse(fake.requests.find((r) => r.path === '/v1/oauth/github/pickup').body);
  assert.match(pickup.verifier, /^[0-9a-f]{64}$/);
  assert.equal(done.status, 200);
  assert.match(done.text, /GitHub is connected/);
  assert.match(done.text, /\/crews\/main/);

  const stored = JSON.parse(readFileSync(file, 'utf8')).accounts.github[0];
  assert.deepEqual([stored.account, stored.token, stored.refreshToken, stored.via], ['hubcat', 'gh-hubcat', 'r1', 'sign-in']);
  const left = Date.parse(stored.expiresAt) - Date.now();
  assert.ok(left > 3500e3 && left <= 3600e3, stored.expiresAt);

  const again = await page('GET', back.pathname + back.search);
  assert.match(again.text, /this sign-in is unknown or expired; start it again/);

  // Refused at the service or by the hub, and a token the base will not keep.
  const begun = await page('POST', '/v1/integrations/gitlab/sign-in', {});
  const state = new URL(new URL(begun.json.authUrl).searchParams.get('back')).searchParams.get('s');
  const cancelled = await page('GET', `/oauth/integrations/done?s=${state}&error=access_denied`);
  assert.match(cancelled.text, /GitLab did not connect/);
  assert.match(cancelled.text, /access_denied/);
  const wrongCode = await page('GET', `/oauth/integrations/done?s=${state}&code=code-1`);
  assert.match(wrongCode.text, /this sign-in is unknown or expired/);
  fake.hub.grants.push({ accessToken: 'gh-two\nlines', refreshToken: 'r' });
  const { done: bad } = await hubSignIn(page, 'github', {});
  assert.match(bad.text, /the hub gave no usable token/);
  const other = await page('POST', '/v1/integrations/cloudflare/sign-in', { page: '' });
  assert.equal(other.status, 200, 'the hub decides what it brokers');
});

test('hub renewal: before expiry, once after a 401, serialised, and refused', async (t) => {
  const { fake, page, sock, file } = await setup(t, { hub: true });
  assert.equal((await sock('POST', '/v1/crews/main/agents/core/connectors/github')).status, 204);
  const call = (body) => sock('POST', '/v1/crews/main/agents/core/integrations/github', body);
  const stored = () => JSON.parse(readFileSync(file, 'utf8')).accounts.github[0];
  const refreshes = () => fake.requests.filter((r) => r.path === '/v1/oauth/github/refresh').map((r) => JSON.parse(r.body).refreshToken);

  // A token with 60 s left is renewed before the call.
  fake.hub.grants.push({ accessToken: 'gh-soon', refreshToken: 'r-soon', expiresIn: 60 });
  assert.match((await hubSignIn(page, 'github')).done.text, /GitHub is connected/);
  let r = await call({ path: '/echo' });
  assert.equal(r.json.status, 200, r.text);
  assert.deepEqual(refreshes(), ['r-soon']);
  assert.equal(fake.requests.filter((q) => q.path === '/gh/echo').at(-1).headers.authorization, 'Bearer gh-renewed');
  assert.deepEqual([stored().token, stored().refreshToken, stored().id, stored().via], ['gh-renewed', 'r-soon+', 'github-1', 'sign-in']);

  // A refused token is renewed once and the call sent again; side-by-side 401s renew once.
  const f = JSON.parse(readFileSync(file, 'utf8'));
  f.accounts.github[0].token = 'stale-1';
  delete f.accounts.github[0].expiresAt;
  writeFileSync(file, JSON.stringify(f));
  const both = await Promise.all([call({ path: '/echo' }), call({ path: '/echo' })]);
  for (const b of both) assert.deepEqual([b.status, b.json.status, b.json.body.auth], [200, 200, 'Bearer [token]'], b.text);
  assert.deepEqual(refreshes(), ['r-soon', 'r-soon+']);
  assert.equal(stored().refreshToken, 'r-soon++');

  // A renewal the hub refuses reaches the bot; one without a grant lifetime clears the expiry.
  f.accounts.github[0] = { ...stored(), token: 'stale-2' };
  writeFileSync(file, JSON.stringify(f));
  fake.hub.refresh = () => [403, { message: 'refresh token revoked' }];
  r = await call({ path: '/echo' });
  assert.deepEqual([r.status, r.json], [400, { message: 'renewing the github sign-in: hub: refresh token revoked; sign in again in Settings > Connectors' }]);
  fake.hub.refresh = () => [502, '<html>bad gateway</html>'];
  r = await call({ path: '/echo' });
  assert.equal(r.json.message, 'renewing the github sign-in: hub: HTTP 502; sign in again in Settings > Connectors');
  fake.hub.refresh = () => [200, { accessToken: 'gh-forever' }];
  r = await call({ path: '/echo' });
  assert.equal(r.json.status, 200, r.text);
  assert.deepEqual([stored().token, stored().refreshToken, stored().expiresAt], ['gh-forever', 'r-soon++', undefined]);

  // Run out with nothing to renew with.
  writeFileSync(file, JSON.stringify({ version: 2, accounts: { github: [{ ...stored(), refreshToken: '', expiresAt: new Date(Date.now() + 60e3).toISOString() }] } }));
  r = await call({ path: '/echo' });
  assert.deepEqual([r.status, r.json], [400, { message: 'the github sign-in ran out; sign in again in Settings > Connectors' }]);
});
