// The base's HTTP core as the command line and the browser meet it: health and the page proof,
// the route table's own answers, and the refusal of cross-site writes when no login is set.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { makeHome, startBase } from './lib/harness.mjs';
import { send } from './lib/request.mjs';

test('health and the page proof answer on both listeners', async (t) => {
  const home = makeHome(t);
  const base = await startBase(home, { t });
  const onSocket = await send({ socket: home.socket, path: '/v1/health' });
  assert.equal(onSocket.status, 200);
  assert.equal(onSocket.headers['content-type'], 'application/json');
  assert.equal(onSocket.headers['x-content-type-options'], 'nosniff');
  assert.equal(onSocket.json.qorvBase, 'ok');
  assert.equal(typeof onSocket.json.vantrel, 'string');
  assert.equal(onSocket.text.endsWith('}\n'), true);
  const onPage = await send({ url: base.url, path: '/v1/health' });
  assert.equal(onPage.status, 200);
  assert.equal(onPage.json.qorvBase, 'ok');

  const challenge = 'ab'.repeat(16);
  const proof = await send({ url: base.url, path: `/v1/instance?challenge=${challenge}` });
  assert.equal(proof.status, 200);
  assert.match(proof.json.proof, /^[0-9a-f]{64}$/);
  const again = await send({ url: base.url, path: `/v1/instance?challenge=${challenge}&challenge=00` });
  assert.equal(again.json.proof, proof.json.proof, 'the same key and challenge give the same proof');
  const other = await send({ url: base.url, path: `/v1/instance?challenge=${'cd'.repeat(16)}` });
  assert.notEqual(other.json.proof, proof.json.proof);
  for (const bad of ['ab'.repeat(15), 'ab'.repeat(65), 'zz'.repeat(16), '']) {
    const r = await send({ url: base.url, path: `/v1/instance?challenge=${bad}` });
    assert.equal(r.status, 400, bad);
    assert.deepEqual(r.json, { message: 'no proof for that challenge' });
  }
});

test('the route table answers unknown paths and methods itself', async (t) => {
  const home = makeHome(t);
  await startBase(home, { t });
  const cases = [
    { method: 'GET', path: '/v1/no/such/route', status: 404, json: { message: 'not found' } },
    { method: 'GET', path: '/oauth/nothing', status: 404, json: { message: 'not found' } },
    { method: 'POST', path: '/no/such/route', status: 405, allow: /GET, HEAD/ },
    { method: 'DELETE', path: '/v1/health', status: 405, allow: /GET/ },
    { method: 'GET', path: '/v1/connectors', status: 200, json: ['gmail', 'gdrive', 'slack', 'github', 'gitlab', 'cloudflare'].map((name) => ({ name, connected: false })) },
  ];
  for (const c of cases) {
    const r = await send({ socket: home.socket, method: c.method, path: c.path });
    assert.equal(r.status, c.status, `${c.method} ${c.path}`);
    assert.equal(r.headers['x-content-type-options'], 'nosniff', `${c.method} ${c.path}`);
    if (c.json) assert.deepEqual(r.json, c.json, `${c.method} ${c.path}`);
    if (c.allow) assert.match(r.headers.allow ?? '', c.allow, `${c.method} ${c.path}`);
  }
});

test('without a login the page refuses writes that other sites send', async (t) => {
  const home = makeHome(t);
  const base = await startBase(home, { t });
  const own = new URL(base.url).host;
  const cases = [
    { name: 'foreign Origin', headers: { Origin: 'https://evil.example' }, refused: true },
    { name: 'opaque Origin', headers: { Origin: 'null' }, refused: true },
    { name: 'other loopback port', headers: { Origin: 'http://127.0.0.1:1' }, refused: true },
    { name: 'foreign Referer', headers: { Referer: 'https://evil.example/page' }, refused: true },
    { name: 'rebound name', headers: { Host: `evil.example:${new URL(base.url).port}`, Origin: `http://evil.example:${new URL(base.url).port}` }, refused: true, message: 'unknown host' },
    { name: 'own Origin', headers: { Origin: `http://${own}` }, refused: false },
    { name: 'own Referer', headers: { Referer: `http://${own}/work` }, refused: false },
    { name: 'a tool without either', headers: {}, refused: false },
  ];
  for (const c of cases) {
    const r = await send({ url: base.url, method: 'POST', path: '/v1/connectors/gmail', headers: c.headers });
    if (c.refused) {
      assert.equal(r.status, 403, c.name);
      assert.deepEqual(r.json, { message: c.message ?? 'cross-site request refused' }, c.name);
    } else {
      assert.match(r.json.message, /^google OAuth client is not configured/, c.name);
    }
  }
  // Reading is not a write; the local socket is trusted as it is.
  const read = await send({ url: base.url, path: '/v1/health', headers: { Origin: 'https://evil.example' } });
  assert.equal(read.status, 200);
  const local = await send({ socket: home.socket, method: 'POST', path: '/v1/connectors/gmail', headers: { Origin: 'https://evil.example' } });
  assert.match(local.json.message, /^google OAuth client is not configured/);
  const s = await send({ url: base.url, path: '/v1/session' });
  assert.match(s.text, /"login":false/);
  assert.equal(s.json.home, home.dir, 'the home folder is HOME, not the account record');
  // A foreign name rebound to 127.0.0.1 reads nothing either.
  const rebound = await send({ url: base.url, path: '/v1/session', headers: { Host: 'attacker.com' } });
  assert.equal(rebound.status, 403);
  assert.deepEqual(rebound.json, { message: 'unknown host' });
  const login = await send({ url: base.url, method: 'POST', path: '/v1/login', headers: { Origin: `http://${own}` }, body: 'username=a&password=b' });
  assert.equal(login.status, 404);
  assert.deepEqual(login.json, { message: 'login is not configured' });
});
