// Logins for the bots' desktop browsers against the running base and the stand-in fill helper:
// login cards answered as the page answers them (sealed with WebCrypto, or plain on this
// computer), the vault's files, the bots' list and the fill with each way it can fail.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync, statSync, writeFileSync, truncateSync, mkdirSync, existsSync } from 'node:fs';
import { webcrypto } from 'node:crypto';
import { join } from 'node:path';
import { makeHome, startBase } from './lib/harness.mjs';
import { send } from './lib/request.mjs';
import { startFillHelper } from '../fakes/fill-helper/helper.mjs';

const subtle = webcrypto.subtle;
const label = new TextEncoder().encode('qorv-base login card v1');
const b64url = (buf) => Buffer.from(buf).toString('base64url');

// Seals {username, password} to a card as the operator page does.
async function seal(card, form, { id = card.id, pad = false } = {}) {
  const cardKey = await subtle.importKey('raw', Buffer.from(card.publicKey, 'base64url'), { name: 'ECDH', namedCurve: 'P-256' }, false, []);
  const mine = await subtle.generateKey({ name: 'ECDH', namedCurve: 'P-256' }, true, ['deriveBits']);
  const shared = await subtle.deriveBits({ name: 'ECDH', public: cardKey }, mine.privateKey, 256);
  const hkdf = await subtle.importKey('raw', shared, 'HKDF', false, ['deriveKey']);
  const ids = new TextEncoder().encode(id);
  const key = await subtle.deriveKey({ name: 'HKDF', hash: 'SHA-256', salt: ids, info: label }, hkdf, { name: 'AES-GCM', length: 256 }, false, ['encrypt']);
  const nonce = webcrypto.getRandomValues(new Uint8Array(12));
  const data = await subtle.encrypt({ name: 'AES-GCM', iv: nonce, additionalData: ids }, key, new TextEncoder().encode(JSON.stringify(form)));
  const enc = (b) => (pad ? Buffer.from(b).toString('base64url') + '='.repeat((4 - (Buffer.from(b).toString('base64url').length % 4)) % 4) : b64url(b));
  return { key: enc(await subtle.exportKey('raw', mine.publicKey)), nonce: enc(nonce), data: enc(data) };
}

async function loginsBase(t) {
  const home = makeHome();
  const base = await startBase(home, { t });
  const sock = (method, path, body) => send({ socket: home.socket, method, path, body: body === undefined ? undefined : JSON.stringify(body) });
  const page = (method, path, body) => send({ url: base.url, method, path, body: body === undefined ? undefined : JSON.stringify(body) });
  const bot = (op, body, who = 'core') => sock('POST', `/v1/crews/main/agents/${who}/secrets/${op}`, body);
  const card = async (site = 'example.com', extra = {}) => {
    const r = await bot('request', { site, reason: 'to sign in', ...extra });
    assert.equal(r.status, 200, r.text);
    return (await page('GET', `/v1/secrets/requests/${r.json.request}`)).json.request;
  };
  const share = join(home.dir, '.qorv', 'desktop', 'qorv_main_core');
  return { home, base, sock, page, bot, card, share };
}

test('cards: asked by a bot, sealed by the page, kept in the vault; the password is in no file or answer', async (t) => {
  const { home, base, sock, page, bot, card } = await loginsBase(t);
  assert.deepEqual((await sock('GET', '/v1/secrets')).json, { message: 'not found' });
  assert.equal((await sock('GET', '/v1/secrets/requests/lr_0000000000000000')).status, 404);
  assert.deepEqual((await sock('POST', '/v1/crews/nope/agents/core/secrets/request', {})).json, { message: 'crew not found' });
  assert.deepEqual((await sock('POST', '/v1/crews/main/agents/nope/secrets/request', {})).json, { message: 'bot not found' });
  const refused = await bot('request', { site: 'http://example.com', reason: 'x' });
  assert.equal(refused.status, 400);
  assert.match(refused.json.message, /is plain http/);

  const asked = await bot('request', { site: 'Example.com/login', reason: 'to read the invoices', username: 'ana', name: 'Billing' });
  assert.match(asked.json.request, /^lr_[0-9a-f]{16}$/);
  assert.equal(asked.json.origin, 'https://example.com');
  assert.ok(asked.json.result.startsWith(`Login card ${asked.json.request} is in your chat for https://example.com.`));
  const view = await page('GET', `/v1/secrets/requests/${asked.json.request}`);
  assert.equal(view.json.viaHub, false);
  assert.equal(view.json.request.state, 'pending');
  assert.equal(view.json.request.publicKey.length, 87);

  const password = 'q"u\\o\tté-' + 'x'.repeat(8);
  const other = await card();
  const wrong = await page('POST', `/v1/secrets/requests/${view.json.request.id}`, { sealed: await seal(other, { username: 'ana', password }) });
  assert.deepEqual([wrong.status, wrong.json], [400, { message: 'the sealed form does not open: it was not sealed for this card' }]);
  const sealed = await seal(view.json.request, { username: 'ana', password }, { pad: true });
  const kept = await page('POST', `/v1/secrets/requests/${view.json.request.id}`, { remember: true, sealed, bots: ['main/core'] });
  assert.equal(kept.status, 200, kept.text);
  assert.equal(kept.json.request.state, 'submitted');
  assert.match(kept.json.request.saved, /^sec_[0-9a-f]{16}$/);
  assert.equal(kept.json.request.publicKey, undefined);
  const again = await page('POST', `/v1/secrets/requests/${view.json.request.id}`, { cancel: true });
  assert.deepEqual(again.json, { message: 'this login card is already submitted' });

  const keyFile = join(home.config, 'qorv-base', 'secrets.key');
  const dataFile = join(home.base, 'secrets', 'secrets.json');
  assert.equal(statSync(keyFile).size, 32);
  assert.equal(statSync(keyFile).mode & 0o777, 0o600);
  assert.equal(statSync(dataFile).mode & 0o777, 0o600);
  const raw = JSON.stringify(password).slice(1, -1);
  for (const f of [dataFile]) assert.ok(!readFileSync(f, 'utf8').includes('té-x'), f);
  const overview = (await page('GET', '/v1/secrets')).json;
  assert.deepEqual(overview.logins.map((l) => [l.name, l.origins, l.username, l.bots]), [['Billing', ['https://example.com'], 'ana', ['main/core']]]);
  assert.deepEqual([overview.dataFile, overview.keyFile, overview.overHub], [dataFile, keyFile, true]);

  const messages = (await sock('GET', '/v1/crews/main/messages')).json;
  const told = messages.find((m) => m.body.startsWith('[login card]'));
  const id = kept.json.request.saved;
  assert.equal(told.body, `[login card] The operator filled in the login for https://example.com (username ana) and kept it as "Billing" (id ${id}). Open the login page in your desktop browser, then call qorv_base_fill_login with id ${id}. You never see the password.`);
  assert.equal(told.from, 'operator');

  const edit = await page('PATCH', `/v1/secrets/${id}`, { name: 'Bills', bots: [] });
  assert.deepEqual([edit.status, edit.json.name, edit.json.bots], [200, 'Bills', []]);
  const bad = await page('PATCH', `/v1/secrets/${id}`, { origins: ['ftp://x'] });
  assert.deepEqual(bad.json, { message: '"ftp://x" is not an https site' });
  assert.equal((await page('GET', '/v1/secrets')).json.logins[0].name, 'Bills');
  for (const text of [JSON.stringify(messages), JSON.stringify(overview), base.stderr]) {
    assert.ok(!text.includes('té-x') && !text.includes(raw), 'no password shown');
  }
});

test('plain answers only from this computer; held logins fill once into the desktop browser', async (t) => {
  const { page, bot, card, share, base } = await loginsBase(t);
  const c = await card('example.com');
  const helper = await startFillHelper(join(share, 'fill.sock'));
  t.after(helper.close);
  const password = 'a"b\\c\td' + 'é';
  const held = await page('POST', `/v1/secrets/requests/${c.id}`, { plain: { username: 'ana', password } });
  assert.equal(held.status, 200, held.text);
  const holdID = held.json.request.held;
  assert.match(holdID, /^tmp_[0-9a-f]{16}$/);

  const other = await bot('fill', { id: holdID }, 'w1');
  assert.equal(other.status, 404, 'no such bot here');
  const filled = await bot('fill', { id: holdID, submit: true });
  assert.equal(filled.status, 200, filled.text);
  assert.deepEqual(filled.json, {
    result: 'Filled username and password on https://example.com/login. Pressed Enter to sign in; take a screenshot to see how it went. The password is not shown to you and is not in this answer.',
    filled: ['username', 'password'],
    page: 'https://example.com/login',
  });
  assert.equal(helper.lines[0], '{"op":"fill","origins":["https://example.com"],"username":"ana","password":"a\\"b\\\\c\\u0009d\u00e9","submit":true}');
  assert.deepEqual(JSON.parse(helper.lines[0]).password, password);
  const twice = await bot('fill', { id: holdID });
  assert.match(twice.json.message, /is not held any more/);
  assert.match(base.stderr, new RegExp(`login ${holdID} filled for main/core on https://example.com/login`));
  assert.ok(!base.stderr.includes('a"b'));
  const weird = await bot('fill', { id: 'abc' });
  assert.match(weird.json.message, /^give the id of a login: sec_/);
});

test('every way a fill fails', async (t) => {
  const { page, bot, card, share } = await loginsBase(t);
  const holdOf = async () => (await page('POST', `/v1/secrets/requests/${(await card()).id}`, { plain: { username: '', password: 'pw' } })).json.request.held;
  const id = await holdOf();
  const missing = await bot('fill', { id });
  assert.equal(missing.status, 502);
  assert.match(missing.json.message, /^your desktop browser is not running, or its helper is too old/);
  mkdirSync(share, { recursive: true });
  writeFileSync(join(share, 'fill.sock'), '');
  assert.match((await bot('fill', { id })).json.message, /^your desktop browser is not running/);

  const open = await startFillHelper(join(share, 'fill.sock'), { mode: 0o660 });
  const refusedOpen = await bot('fill', { id });
  assert.deepEqual([refusedOpen.status, refusedOpen.json.message], [502, "the desktop's fill socket is open to other accounts; not sending a password there"]);
  assert.equal(open.lines.length, 0);
  await open.close();

  const helper = await startFillHelper(join(share, 'fill.sock'));
  t.after(helper.close);
  for (const [behaviour, want] of [
    ['nothing', "your desktop's browser did not answer"],
    ['garbage', "your desktop's browser answered something unreadable"],
    ['refuse', 'the browser did not fill the login'],
    ['flood', "your desktop's browser answered something unreadable"],
  ]) {
    helper.behaviour = behaviour;
    const r = await bot('fill', { id });
    assert.deepEqual([r.status, r.json.message], [502, want], behaviour);
  }
  helper.behaviour = 'refuse';
  helper.error = 'the page is not on https://example.com';
  assert.equal((await bot('fill', { id })).json.message, 'the page is not on https://example.com');
  helper.behaviour = 'noLF';
  const ok = await bot('fill', { id });
  assert.equal(ok.status, 200, 'a hold survives failed fills and a reply without LF is read');
});

test('the bots list: only their logins, filtered and paged', async (t) => {
  const { page, bot, card } = await loginsBase(t);
  for (let i = 0; i < 24; i++) {
    const c = await card(i % 2 ? 'odd.example' : 'even.example', { name: `Login ${i}` });
    const r = await page('POST', `/v1/secrets/requests/${c.id}`, { remember: true, plain: { username: `user${i}`, password: 'pw' }, bots: i === 0 ? ['main/other'] : [] });
    assert.equal(r.status, 200, r.text);
  }
  const all = (await bot('list', {})).json;
  assert.equal(all.total, 23, 'the login for another bot is not listed');
  assert.equal(all.logins.length, 20);
  assert.equal(all.next, 20);
  assert.equal(all.note, '20 of 23 shown; call again with offset 20 for more, or narrow it with query or site.');
  assert.deepEqual(Object.keys(all.logins[0]), ['id', 'name', 'sites', 'username']);
  assert.equal(all.logins[0].name, 'Login 23', 'newest first');
  const rest = (await bot('list', { offset: 20 })).json;
  assert.deepEqual([rest.logins.length, rest.next, rest.note], [3, undefined, undefined]);
  const beyond = (await bot('list', { offset: 99 })).json;
  assert.deepEqual([beyond.logins.length, beyond.total, beyond.offset], [0, 23, 99]);
  assert.equal((await bot('list', { site: 'odd.example' })).json.total, 12);
  assert.equal((await bot('list', { query: 'login user5' })).json.total, 1);
  assert.deepEqual((await bot('list', { limit: -1 })).json, { message: 'limit and offset are 0 or more' });
});

test('a restart forgets cards and holds but keeps logins; a damaged vault is refused, never replaced', async (t) => {
  const home = makeHome();
  let base = await startBase(home, { t });
  const page = (method, path, body) => send({ url: base.url, method, path, body: body === undefined ? undefined : JSON.stringify(body) });
  const ask = await send({ socket: home.socket, method: 'POST', path: '/v1/crews/main/agents/core/secrets/request', body: JSON.stringify({ site: 'example.com', reason: 'r' }) });
  const c = (await page('GET', `/v1/secrets/requests/${ask.json.request}`)).json.request;
  await page('POST', `/v1/secrets/requests/${c.id}`, { remember: true, plain: { username: 'ana', password: 'pw' } });
  const pending = JSON.parse((await send({ socket: home.socket, method: 'POST', path: '/v1/crews/main/agents/core/secrets/request', body: JSON.stringify({ site: 'example.com', reason: 'r' }) })).text).request;
  await base.stop();
  base = await startBase(home, { t });
  const gone = await page('GET', `/v1/secrets/requests/${pending}`);
  assert.deepEqual([gone.status, gone.json.message], [404, 'This login card is not open any more: qorv-base forgets cards when it restarts. Ask the bot to ask again.']);
  assert.equal((await page('GET', '/v1/secrets')).json.logins.length, 1);

  const keyFile = join(home.config, 'qorv-base', 'secrets.key');
  await base.stop();
  truncateSync(keyFile, 31);
  base = await startBase(home, { t });
  const damaged = await page('GET', '/v1/secrets');
  assert.deepEqual([damaged.status, damaged.json.message], [500, `${keyFile} is not a 32-byte key`]);
  assert.equal(statSync(keyFile).size, 31, 'never given a new key');
  assert.ok(existsSync(join(home.base, 'secrets', 'secrets.json')));
});

test('through the hub: the plain form is refused, a sealed one is taken, and secretsOverHub false keeps only declines', async (t) => {
  const { startHub } = await import('../fakes/hub/hub.mjs');
  const hub = await startHub({ accounts: [{ username: 'alice', email: 'a@example.test', password: 'pw', bases: ['lab'] }] });
  t.after(() => hub.close());
  for (const overHub of [true, false]) {
    const home = makeHome();
    const key = hub.addDevice({ username: 'alice', basename: 'lab', main: true });
    writeFileSync(join(home.base, 'config.json'), JSON.stringify({ hub: { url: hub.url, username: 'alice', key, deviceId: 1 }, secretsOverHub: overHub }));
    const base = await startBase(home, { t });
    await hub.waitTunnel(key);
    const csrf = (await hub.request(key, { path: '/v1/session', headers: { 'X-Qorv-Session': 'tag-1' } })).json().csrfToken;
    const viaHub = (method, path, body) =>
      hub.request(key, { method, path, body: body === undefined ? '' : JSON.stringify(body), headers: { 'X-Qorv-Session': 'tag-1', 'X-CSRF-Token': csrf, 'Content-Type': 'application/json' } });
    const ask = async () => {
      const r = await send({ socket: home.socket, method: 'POST', path: '/v1/crews/main/agents/core/secrets/request', body: JSON.stringify({ site: 'example.com', reason: 'r' }) });
      return (await viaHub('GET', `/v1/secrets/requests/${r.json.request}`)).json();
    };
    const view = await ask();
    assert.deepEqual([view.viaHub, view.overHub], [true, overHub]);
    const plain = await viaHub('POST', `/v1/secrets/requests/${view.request.id}`, { plain: { username: 'ana', password: 'pw' } });
    const sealed = await viaHub('POST', `/v1/secrets/requests/${view.request.id}`, { sealed: await seal(view.request, { username: 'ana', password: 'pw' }) });
    if (overHub) {
      assert.deepEqual([plain.status, plain.json().message], [400, 'through the hub this page must seal the form; reload the page and try again']);
      assert.equal(sealed.status, 200, sealed.text());
      assert.equal(sealed.json().request.state, 'submitted');
    } else {
      for (const r of [plain, sealed]) {
        assert.equal(r.status, 403);
        assert.equal(r.json().message, 'Logins are not typed in through the hub on this computer (secretsOverHub: false in config.json); answer the card on this computer\'s own page.');
      }
      const declined = await viaHub('POST', `/v1/secrets/requests/${view.request.id}`, { cancel: true });
      assert.equal(declined.json().request.state, 'cancelled');
    }
    await base.stop();
  }
});

test('a browser on another computer must seal the form, even behind a trusted proxy', async (t) => {
  const home = makeHome();
  const horse = '$2b$04$jSlW3W5EAHSB5bhxSjU4AOur4vnDtg7gWRpgTurKy/.SeQXSgqSnC';
  writeFileSync(join(home.base, 'config.json'), JSON.stringify({ username: 'ops', passwordHash: horse, trustedProxies: ['127.0.0.1'] }));
  const base = await startBase(home, { t });
  const login = await send({ url: base.url, method: 'POST', path: '/v1/login', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify({ username: 'ops', password: 'correct horse' }) });
  const cookie = login.headers['set-cookie'][0].split(';')[0];
  const headers = { Cookie: cookie, 'X-CSRF-Token': login.json.csrfToken, 'Content-Type': 'application/json' };
  const asked = await send({ socket: home.socket, method: 'POST', path: '/v1/crews/main/agents/core/secrets/request', body: JSON.stringify({ site: 'example.com', reason: 'r' }) });
  const id = asked.json.request;
  const answer = (extra, body) => send({ url: base.url, method: 'POST', path: `/v1/secrets/requests/${id}`, headers: { ...headers, ...extra }, body: JSON.stringify(body) });
  const remote = await answer({ 'X-Forwarded-For': '203.0.113.7' }, { plain: { username: 'ana', password: 'pw' } });
  assert.deepEqual([remote.status, remote.json.message], [400, "from another computer this page must seal the form; open this base's page over https, or answer the card on this computer"]);
  const card = (await send({ url: base.url, path: `/v1/secrets/requests/${id}`, headers })).json.request;
  assert.equal(card.state, 'pending');
  const sealed = await answer({ 'X-Forwarded-For': '203.0.113.7' }, { sealed: await seal(card, { username: 'ana', password: 'pw' }) });
  assert.equal(sealed.status, 200, sealed.text);
});
