// The page listener's address rules and the checks of config.json at start.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import net from 'node:net';
import { describe, test } from 'node:test';

import { awaitPage, freePort, readPage, run, start, tempHome, until } from './daemon_harness.mjs';

// Holds the port, trying for a while when another (say a parallel run of this test) has it:
// a holder that lets go during the test would give the daemon the port after all.
async function occupy(port) {
  const end = Date.now() + 20000;
  for (;;) {
    const s = net.createServer();
    const ok = await new Promise((resolve) => {
      s.once('error', () => resolve(false));
      s.listen(port, '127.0.0.1', () => resolve(true));
    });
    if (ok) return () => new Promise((r) => s.close(r));
    if (Date.now() > end) return async () => {};
    await new Promise((r) => setTimeout(r, 100));
  }
}

describe('page listener', () => {
  test('the default address taken moves the page to another port', async (t) => {
    const h = tempHome();
    const release = await occupy(3970); // already taken by someone else is as good
    t.after(release);
    const d = start([], h.env);
    t.after(d.stop);
    const page = await awaitPage(h, d);
    assert.match(page.url, /^http:\/\/127\.0\.0\.1:\d+$/);
    assert.notEqual(page.url, 'http://127.0.0.1:3970');
    const port = page.url.split(':')[2];
    await until(() => d.stderr.includes(' instead'), { what: 'the fallback log line' });
    assert.match(d.stderr, new RegExp(`127\\.0\\.0\\.1:3970 is taken or not allowed \\(.+\\); the page is on 127\\.0\\.0\\.1:${port} instead`));
  });

  test('a taken address given with --http fails at once', async (t) => {
    const h = tempHome();
    const port = await freePort();
    const release = await occupy(port);
    t.after(release);
    const r = await run(['daemon', '--http', `127.0.0.1:${port}`], h.env);
    assert.equal(r.code, 1);
    const want = `the page's address 127.0.0.1:${port}, given with --http, cannot be used: `;
    assert.ok(r.stderr.includes(`qorv-base: ${want}`), r.stderr);
    assert.ok(readPage(h).error.startsWith(want));
  });

  test('an address off loopback needs a login', async (t) => {
    const h = tempHome();
    const port = await freePort();
    const r = await run(['daemon', '--http', `0.0.0.0:${port}`], h.env);
    assert.equal(r.code, 1);
    const want = `the page's address 0.0.0.0:${port}, given with --http, cannot be used: refusing 0.0.0.0:${port}: set username and passwordHash in config.json before binding off loopback`;
    assert.ok(r.stderr.endsWith(`qorv-base: ${want}\n`), r.stderr);
    assert.equal(readPage(h).error, want);
  });
});

describe('config.json at start', () => {
  const hash = '$2b$04$poUQDjdtlbCIzSKy4QDdXeaFGiswk6UZ98p8GBhw16nM8vwFjiVlS'; // of "correct horse"
  const cases = [
    { name: 'only a user name', config: { username: 'op' }, error: 'config needs both username and passwordHash, or neither' },
    { name: 'not JSON', text: '{"username":', error: /^parse \/.*config\.json: / },
    { name: 'web Google client without publicURL', config: { google: { clientType: 'web' } }, error: 'google.clientType web needs publicURL' },
    { name: 'a bad trusted proxy', config: { trustedProxies: ['10.0.0.0/8', 'proxy'] }, error: 'trusted proxy "proxy" is not an IP or CIDR' },
    { name: 'hub without key', config: { hub: { url: 'https://hub.example', username: 'op' } }, error: 'hub needs username and key; run qorv-base login' },
    { name: 'a hash that is not bcrypt', config: { username: 'op', passwordHash: 'plain' }, error: /^passwordHash is not a bcrypt hash: / },
  ];
  for (const c of cases) {
    test(`${c.name}: the daemon stops and page.json holds the reason`, async (t) => {
      const h = tempHome();
      fs.mkdirSync(h.home, { recursive: true });
      fs.writeFileSync(h.configFile, c.text ?? JSON.stringify(c.config));
      const r = await run(['daemon', '--http', `127.0.0.1:${await freePort()}`], h.env);
      assert.equal(r.code, 1, r.stderr);
      const page = readPage(h);
      assert.ok(page, 'page.json written');
      if (typeof c.error === 'string') {
        assert.equal(page.error, c.error);
        assert.ok(r.stderr.endsWith(`qorv-base: ${c.error}\n`), r.stderr);
      } else {
        assert.match(page.error, c.error);
      }
      assert.equal(page.url, undefined);
      assert.ok(!fs.existsSync(h.socket), 'the socket is closed again');
    });
  }

  test('a config file named by QORV_BASE_CONFIG must exist', async (t) => {
    const h = tempHome();
    const missing = `${h.dir}/missing.json`;
    const r = await run(['daemon', '--http', `127.0.0.1:${await freePort()}`], { ...h.env, QORV_BASE_CONFIG: missing });
    assert.equal(r.code, 1);
    assert.equal(readPage(h).error, `read config: open ${missing}: no such file or directory`);
  });

  test('a valid login lets the page listen as configured', async (t) => {
    const h = tempHome();
    fs.mkdirSync(h.home, { recursive: true });
    fs.writeFileSync(h.configFile, JSON.stringify({ username: 'op', passwordHash: hash }));
    const d = start(['--http', `127.0.0.1:${await freePort()}`], h.env);
    t.after(d.stop);
    await awaitPage(h, d);
    await until(() => d.stderr.includes('database '), { what: 'start-up log' });
    assert.ok(d.stderr.includes('web login enabled for op'), d.stderr);
  });
});
