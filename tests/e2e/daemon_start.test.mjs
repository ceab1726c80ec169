// The daemon's start, its page file, the single-instance rule and its end on a signal.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import http from 'node:http';
import net from 'node:net';
import { after, describe, test } from 'node:test';

import { awaitPage, freePort, heldSocketError, mode, readPage, request, run, start, tempHome, until } from './daemon_harness.mjs';

describe('daemon start', () => {
  test('writes page.json with the page, its key, pid and time, owner-only', async (t) => {
    const h = tempHome();
    const port = await freePort();
    const d = start(['--http', `127.0.0.1:${port}`], h.env);
    t.after(d.stop);
    const page = await awaitPage(h, d);
    assert.deepEqual(Object.keys(page), ['url', 'key', 'pid', 'at']);
    assert.equal(page.url, `http://127.0.0.1:${port}`);
    assert.match(page.key, /^[0-9a-f]{64}$/);
    assert.equal(page.pid, d.proc.pid);
    assert.match(page.at, /^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d{1,9})?Z$/);
    assert.ok(Math.abs(Date.parse(page.at) - Date.now()) < 60000);
    assert.equal(fs.readFileSync(h.pageFile, 'utf8').endsWith('}'), true, 'no newline after the record');
    assert.equal(mode(h.pageFile), 0o600);
    assert.equal(mode(h.socketDir), 0o700);
    assert.equal(mode(h.socket), 0o600);

    const health = await request({ socketPath: h.socket, path: '/v1/health' });
    assert.equal(health.status, 200);
    const hb = JSON.parse(health.body);
    assert.equal(hb.qorvBase, 'ok');
    assert.match(hb.vantrel, /^vantrel daemon is not responding: /);

    await until(() => d.stderr.includes('database '), { what: 'start-up log' });
    for (const line of [
      'not signed in to a hub; sign in from the page or run qorv-base login to reach this base from ',
      `listening on unix://${h.socket}`,
      `web UI http://127.0.0.1:${port}`,
    ]) {
      assert.ok(d.stderr.includes(line), `log has ${line}:\n${d.stderr}`);
    }
    assert.match(d.stderr, /^qorv-base: \d{4}\/\d\d\/\d\d \d\d:\d\d:\d\d /m);
  });

  test('a second daemon gives way with status 0 and names the running page', async (t) => {
    const h = tempHome();
    const port = await freePort();
    const first = start(['--http', `127.0.0.1:${port}`], h.env);
    t.after(first.stop);
    const page = await awaitPage(h, first);
    const second = await run(['daemon', '--http', `127.0.0.1:${await freePort()}`], h.env);
    assert.equal(second.code, 0, second.stderr);
    assert.match(second.stderr, new RegExp(`qorv-base is already running for this account; using it: its page is ${page.url}`));
    assert.deepEqual(readPage(h), page, 'the page file is left alone');
  });

  for (const sig of ['SIGINT', 'SIGTERM']) {
    test(`${sig} ends the daemon with status 0 and leaves page.json`, async (t) => {
      const h = tempHome();
      const d = start(['--http', `127.0.0.1:${await freePort()}`], h.env);
      const page = await awaitPage(h, d);
      d.proc.kill(sig);
      const end = await d.ended;
      assert.deepEqual(end, { code: 0, signal: null }, d.stderr);
      assert.deepEqual(readPage(h), page);
      assert.ok(!d.stderr.includes('stopped:'), d.stderr);
    });
  }

  test('a signal ends open event streams with a clean end of the answer, on both listeners', async () => {
    const h = tempHome();
    const port = await freePort();
    const d = start(['--http', `127.0.0.1:${port}`], h.env);
    await awaitPage(h, d);
    const follow = (where) =>
      new Promise((resolve, reject) => {
        const req = http.get({ ...where, path: '/v1/events' }, (res) => {
          let body = '';
          res.setEncoding('utf8');
          res.on('data', (c) => {
            body += c;
            if (body.includes('event: ready')) ready();
          });
          res.on('end', () => resolve({ complete: res.complete, body }));
          res.on('aborted', () => reject(new Error('stream cut')));
          res.on('error', reject);
        });
        req.on('error', reject);
        let ready;
        follow.ready.push(new Promise((r) => (ready = r)));
      });
    follow.ready = [];
    const streams = [follow({ socketPath: h.socket }), follow({ host: '127.0.0.1', port })];
    await Promise.all(follow.ready);
    d.proc.kill('SIGTERM');
    for (const s of await Promise.all(streams)) {
      assert.equal(s.complete, true);
      assert.match(s.body, /^event: ready\ndata: \{\}\n\n$/);
    }
    assert.deepEqual(await d.ended, { code: 0, signal: null }, d.stderr);
    assert.ok(!d.stderr.includes('still running at shutdown'), d.stderr);
  });

  test('with --log the log goes to the file, and a failure ends with "stopped: "', async (t) => {
    const h = tempHome();
    const logFile = `${h.dir}/logs/qorv-base.log`;
    fs.mkdirSync(h.home, { recursive: true });
    fs.writeFileSync(h.configFile, '{"username":"only"}');
    const r = await run(['daemon', '--log', logFile, '--http', `127.0.0.1:${await freePort()}`], h.env);
    assert.equal(r.code, 1);
    assert.equal(r.stderr, '', 'standard error goes to the log file');
    const log = fs.readFileSync(logFile, 'utf8');
    assert.match(log, /qorv-base: .* stopped: config needs both username and passwordHash, or neither\n/);
    assert.match(log, /qorv-base: config needs both username and passwordHash, or neither\n/);
    assert.equal(mode(logFile), 0o600);
  });
});

describe('daemon arguments', () => {
  test('a positional word or an unknown flag stops it before anything is written', async (t) => {
    const h = tempHome();
    for (const [args, want] of [
      [['daemon', 'extra'], /^qorv-base: daemon takes no arguments\n$/],
      [['daemon', '--nope'], /^flag provided but not defined: -nope\nUsage of daemon:\n[\s\S]*qorv-base: flag provided but not defined: -nope\n$/],
    ]) {
      const r = await run(args, h.env);
      assert.equal(r.code, 1);
      assert.match(r.stderr, want);
    }
    const help = await run(['daemon', '-h'], h.env);
    assert.equal(help.code, 2);
    assert.match(help.stderr, /-http string\n\s+HTTP address for the operator UI\. Left out, the next free port is used when it is taken; given, it is that one or an error \(default "127\.0\.0\.1:3970"\)/);
    assert.ok(!fs.existsSync(h.pageFile));
  });
});

describe('single instance', () => {
  // Something holds the socket: it accepts and never answers.
  async function holdSocket(h) {
    fs.mkdirSync(h.socketDir, { recursive: true, mode: 0o700 });
    const conns = new Set();
    const s = net.createServer((c) => {
      conns.add(c);
      c.on('close', () => conns.delete(c));
      c.on('error', () => {});
    });
    await new Promise((r) => s.listen(h.socket, r));
    return async () => {
      for (const c of conns) c.destroy();
      await new Promise((r) => s.close(r));
    };
  }

  test('a silent holder fails a daemon started by hand, with the reason in page.json', async (t) => {
    const h = tempHome();
    const release = await holdSocket(h);
    t.after(release);
    const r = await run(['daemon', '--http', `127.0.0.1:${await freePort()}`], h.env);
    assert.equal(r.code, 1);
    assert.ok(r.stderr.endsWith(`qorv-base: ${heldSocketError}\n`), r.stderr);
    const page = readPage(h);
    assert.equal(page.error, heldSocketError);
    assert.equal(page.url, undefined);
    assert.equal(typeof page.pid, 'number');
  });

  test('under the launcher the daemon waits for the holder to go, then starts', async (t) => {
    const h = tempHome();
    const release = await holdSocket(h);
    const d = start(['--http', `127.0.0.1:${await freePort()}`], { ...h.env, QORV_LAUNCHER: '1' });
    t.after(d.stop);
    const waiting = await awaitPage(h, d, 'error');
    assert.equal(waiting.error, heldSocketError);
    assert.equal(d.proc.exitCode, null, 'still waiting');
    await release();
    const page = await awaitPage(h, d);
    assert.match(page.url, /^http:\/\/127\.0\.0\.1:\d+$/);
    assert.equal(d.stderr.split(heldSocketError).length - 1, 1, 'the held socket is logged once');
  });
});
