// qorv-base status with and without a daemon.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { describe, test } from 'node:test';

import { awaitPage, freePort, run, start, startRunner, tempHome, until, vantrelBin } from './daemon_harness.mjs';

describe('status', () => {
  test('without a daemon: the error alone, status 1', async (t) => {
    const h = tempHome();
    const r = await run(['status'], h.env);
    assert.equal(r.code, 1);
    assert.equal(r.stdout, '');
    assert.match(r.stderr, /^qorv-base: qorv-base daemon is not running: .+\n$/);
  });

  test('with a daemon and no runner: both lines and the proved page', async (t) => {
    const h = tempHome();
    const d = start(['--http', `127.0.0.1:${await freePort()}`], h.env);
    t.after(d.stop);
    const page = await awaitPage(h, d);
    const r = await run(['status'], h.env);
    assert.equal(r.code, 0, r.stderr);
    const lines = r.stdout.split('\n');
    assert.equal(lines[0], 'qorv-base: ok');
    assert.match(lines[1], /^vantrel: vantrel daemon is not responding: /);
    assert.equal(lines[2], `page: ${page.url}`);
    assert.equal(lines.length, 4);
  });

  test('with the runner up, both answer ok', async (t) => {
    if (!fs.existsSync(vantrelBin)) return t.skip('vantrel is not built');
    const h = tempHome();
    const runnerSocket = path.join(h.dir, 'v.sock');
    startRunner(t, h, runnerSocket);
    const d = start(['--http', `127.0.0.1:${await freePort()}`], h.env);
    t.after(d.stop);
    await awaitPage(h, d);
    const r = await until(async () => {
      const s = await run(['status'], h.env);
      return s.stdout.includes('vantrel: ok') ? s : null;
    }, { what: 'the runner to answer' });
    assert.equal(r.code, 0);
    assert.match(r.stdout, /^qorv-base: ok\nvantrel: ok\npage: http:\/\/127\.0\.0\.1:\d+\n$/);
  });

  test('a page file whose key the daemon does not prove shows no page line', async (t) => {
    const h = tempHome();
    const d = start(['--http', `127.0.0.1:${await freePort()}`], h.env);
    t.after(d.stop);
    const page = await awaitPage(h, d);
    fs.writeFileSync(h.pageFile, JSON.stringify({ ...page, key: 'f'.repeat(64) }));
    const r = await run(['status'], h.env);
    assert.equal(r.code, 0, r.stderr);
    assert.ok(!r.stdout.includes('page:'), r.stdout);
  });

  test('the connector commands reach their routes', async (t) => {
    const h = tempHome();
    const d = start(['--http', `127.0.0.1:${await freePort()}`], h.env);
    t.after(d.stop);
    await awaitPage(h, d);
    for (const [args, stdout] of [
      [['list'], 'gmail\tnot connected\ngdrive\tnot connected\nslack\tnot connected\ngithub\tnot connected\ngitlab\tnot connected\ncloudflare\tnot connected\n'],
      [['remove', 'gdrive'], 'gdrive removed\n'],
      [['grant', 'main', 'core', 'gmail'], 'granted gmail to main/core\n'],
    ]) {
      const r = await run(['connector', ...args], h.env);
      assert.equal(r.code, 0, args.join(' ') + r.stderr);
      assert.equal(r.stdout, stdout, args.join(' '));
    }
    const r = await run(['connector', 'add', 'gmail'], h.env);
    assert.equal(r.code, 1);
    assert.match(r.stderr, /^qorv-base: google OAuth client is not configured: put a client JSON file at /);
  });

  test('connector usage is checked without a daemon', async (t) => {
    const h = tempHome();
    for (const [args, want] of [
      [[], 'connector needs list, add, remove, grant, or revoke'],
      [['zap'], 'unknown connector command "zap"'],
      [['list', 'x'], 'usage: qorv-base connector list'],
      [['add'], 'usage: qorv-base connector add gmail|gdrive'],
      [['remove', 'a', 'b'], 'usage: qorv-base connector remove gmail|gdrive'],
      [['grant', 'main', 'core'], 'usage: qorv-base connector grant <crew> <agent> gmail|gdrive'],
      [['revoke', 'main'], 'usage: qorv-base connector revoke <crew> <agent> gmail|gdrive'],
    ]) {
      const r = await run(['connector', ...args], h.env);
      assert.equal(r.code, 1);
      assert.equal(r.stderr, `qorv-base: ${want}\n`);
    }
  });

  test('status takes no arguments', async () => {
    const r = await run(['status', 'x'], process.env);
    assert.equal(r.code, 1);
    assert.equal(r.stderr, 'qorv-base: status takes no arguments\n');
  });
});
