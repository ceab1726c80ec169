// Attacks on the base's listeners and file routes, each shaped like the fault it once found,
// with a look at the daemon's threads and descriptors afterwards where the fault was about them.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { connect } from 'node:net';
import { readdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';
import { makeHome, startBase } from './lib/harness.mjs';
import { send } from './lib/request.mjs';

// bcrypt of "correct horse" at the lowest cost.
const horse = '$2b$04$jSlW3W5EAHSB5bhxSjU4AOur4vnDtg7gWRpgTurKy/.SeQXSgqSnC';

// The daemon's thread and descriptor counts.
function usage(pid) {
  const status = readFileSync(`/proc/${pid}/status`, 'utf8');
  return {
    threads: Number(status.match(/^Threads:\s+(\d+)/m)[1]),
    fds: readdirSync(`/proc/${pid}/fd`).length,
  };
}

async function until(what, fn, ms = 30000) {
  const end = Date.now() + ms;
  for (;;) {
    const v = await fn();
    if (v) return v;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await sleep(100);
  }
}

// A connection that sends a request header and then one body byte every 2 s; closed tells
// when the base has closed it.
function trickle(where, path) {
  const c = connect(where);
  c.on('error', () => {});
  const t = { closed: false, answer: '' };
  c.on('data', (d) => (t.answer += d));
  c.on('close', () => {
    t.closed = true;
    clearInterval(t.timer);
  });
  c.on('connect', () => {
    c.write(`POST ${path} HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\nContent-Length: 100000\r\n\r\n{`);
    t.timer = setInterval(() => c.write(' '), 2000);
  });
  t.end = () => {
    clearInterval(t.timer);
    c.destroy();
  };
  return t;
}

test('trickling bodies neither hold the connection slots nor the threads', async (t) => {
  const home = makeHome(t);
  const file = join(home.dir, 'config.json');
  writeFileSync(file, JSON.stringify({ username: 'ops', passwordHash: horse }), { mode: 0o600 });
  home.env.QORV_BASE_CONFIG = file;
  const base = await startBase(home, { t });
  const pid = base.child.pid;
  const before = usage(pid);
  const port = Number(new URL(base.url).port);
  // Gated: the 401 goes out at once and the unread body is not waited for. Ungated (the socket):
  // the handler reads the body, which falls behind the minimum rate.
  const slow = [];
  for (let i = 0; i < 300; i++) slow.push(trickle({ host: '127.0.0.1', port }, '/v1/crews'));
  for (let i = 0; i < 300; i++) slow.push(trickle({ path: home.socket }, '/v1/crews'));
  t.after(() => slow.forEach((s) => s.end()));
  await sleep(1000);
  const page = await send({ url: base.url, path: '/v1/health' });
  assert.equal(page.status, 401, 'the page listener still answers');
  const local = await send({ socket: home.socket, path: '/v1/health' });
  assert.equal(local.status, 200, 'the socket still answers');
  await until('every trickling connection closed', () => slow.every((s) => s.closed));
  // A full listener closes some before their header is read; the others are refused at once.
  const answers = new Set(slow.slice(0, 300).map((s) => s.answer.split('\r\n')[0]));
  answers.delete('');
  assert.deepEqual([...answers], ['HTTP/1.1 401 Unauthorized']);
  const after = await until('the threads back', () => {
    const u = usage(pid);
    return u.threads <= before.threads + 8 ? u : null;
  });
  assert.ok(after.fds <= before.fds + 8, `descriptors ${before.fds} -> ${after.fds}`);
});
