// The tunnel against a hostile hub that speaks raw yamux frames: thousands of streams against the
// session's cap, a ping flood while the hub reads nothing, and a protocol error. Each checks the
// base's threads and memory afterwards and that the tunnel still serves (or says why it ended).
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';
import { makeHome, startBase } from './lib/harness.mjs';
import { startHub } from '../fakes/hub/hub.mjs';
import { waitFor } from './vantrel_lib.mjs';

const WINDOW_UPDATE = 1, PING = 2, GO_AWAY = 3;
const SYN = 1, ACK = 2, RST = 8;

function frame(type, flags, id, length, version = 0) {
  const b = Buffer.alloc(12);
  b.writeUInt8(version, 0);
  b.writeUInt8(type, 1);
  b.writeUInt16BE(flags, 2);
  b.writeUInt32BE(id, 4);
  b.writeUInt32BE(length, 8);
  return b;
}
const data = (id, text) => Buffer.concat([frame(0, 0, id, Buffer.byteLength(text)), Buffer.from(text)]);

// Every frame the base sent so far, with its payload.
function framesOf(t) {
  const all = Buffer.concat(t.received);
  const out = [];
  for (let at = 0; at + 12 <= all.length; ) {
    const f = { type: all.readUInt8(at + 1), flags: all.readUInt16BE(at + 2), id: all.readUInt32BE(at + 4), length: all.readUInt32BE(at + 8) };
    at += 12;
    if (f.type === 0) {
      f.payload = all.subarray(at, at + f.length);
      at += f.length;
    }
    out.push(f);
  }
  return out;
}

const until = (fn, what) => waitFor(fn, what, 30_000);

function usage(pid) {
  const status = readFileSync(`/proc/${pid}/status`, 'utf8');
  return { threads: Number(/Threads:\s+(\d+)/.exec(status)[1]), rssKiB: Number(/VmRSS:\s+(\d+)/.exec(status)[1]) };
}

async function hostileHub(t) {
  const hub = await startHub({ accounts: [{ username: 'alice', password: 'correct horse', bases: ['lab'] }] });
  t.after(() => hub.close());
  hub.rawTunnels = true;
  const home = makeHome(t);
  const key = hub.addDevice({ username: 'alice', basename: 'lab', main: true });
  mkdirSync(home.base, { recursive: true });
  writeFileSync(join(home.base, 'config.json'), JSON.stringify({ hub: { url: hub.url, username: 'alice', key, deviceId: 1 } }));
  const base = await startBase(home, { t });
  const tunnel = await hub.waitTunnel(key);
  return { hub, key, base, tunnel };
}

test('thousands of streams: past the cap they are reset, threads and memory stay bounded, and the tunnel serves again', async (t) => {
  const { base, tunnel } = await hostileHub(t);
  await sleep(300);
  const before = usage(base.child.pid);
  const n = 8000;
  const ids = Array.from({ length: n }, (_, i) => 2 * i + 1);
  for (let i = 0; i < n; i += 500) tunnel.ws.send(Buffer.concat(ids.slice(i, i + 500).map((id) => frame(WINDOW_UPDATE, SYN, id, 0))));
  const answers = await until(() => {
    const f = framesOf(tunnel).filter((x) => x.type === WINDOW_UPDATE && ids.includes(x.id) && (x.flags & (ACK | RST)));
    return f.length >= n ? f : null;
  }, 'an answer to every stream');
  const accepted = answers.filter((x) => x.flags & ACK).map((x) => x.id);
  const reset = answers.filter((x) => x.flags & RST);
  assert.ok(accepted.length > 0 && accepted.length <= 512, `accepted ${accepted.length}`);
  assert.equal(reset.length, n - accepted.length);
  const during = usage(base.child.pid);
  assert.ok(during.threads < before.threads + 600, `threads ${before.threads} -> ${during.threads}`);
  assert.ok(during.rssKiB < before.rssKiB + 64 * 1024, `memory ${before.rssKiB} -> ${during.rssKiB} KiB`);

  // The hub lets its streams go: a new one is served.
  tunnel.ws.send(Buffer.concat(accepted.map((id) => frame(WINDOW_UPDATE, RST, id, 0))));
  const fresh = 2 * n + 1;
  const answer = await until(async () => {
    tunnel.ws.send(Buffer.concat([frame(WINDOW_UPDATE, SYN, fresh, 0), data(fresh, 'GET /v1/health HTTP/1.1\r\nHost: hub\r\n\r\n')]));
    await sleep(200);
    const body = Buffer.concat(framesOf(tunnel).filter((x) => x.id === fresh && x.type === 0).map((x) => x.payload)).toString();
    if (body) return body;
    tunnel.ws.send(frame(WINDOW_UPDATE, RST, fresh, 0));  // refused or not yet served: try again
    return null;
  }, 'a served request after the flood');
  assert.match(answer, /^HTTP\/1\.1 \d{3} /);
  const after = await until(() => {
    const u = usage(base.child.pid);
    return u.threads < before.threads + 20 ? u : null;
  }, 'the stream threads to end');
  assert.ok(after.rssKiB < before.rssKiB + 64 * 1024, `memory ${before.rssKiB} -> ${after.rssKiB} KiB`);
});

test('a ping flood while the hub reads nothing keeps one answer waiting, for the newest ping', async (t) => {
  const { base, tunnel } = await hostileHub(t);
  await sleep(300);
  const before = usage(base.child.pid);
  tunnel.ws._socket.pause();  // the hub reads nothing the base sends
  const pings = 2_000_000, batch = 10_000;
  for (let from = 1; from <= pings; from += batch) {
    const frames = [];
    for (let v = from; v < from + batch; v++) frames.push(frame(PING, SYN, 0, v));
    tunnel.ws.send(Buffer.concat(frames));
  }
  await sleep(2000);
  const held = usage(base.child.pid);
  assert.ok(held.rssKiB < before.rssKiB + 48 * 1024, `memory ${before.rssKiB} -> ${held.rssKiB} KiB`);
  tunnel.ws._socket.resume();
  const acks = await until(() => {
    const a = framesOf(tunnel).filter((x) => x.type === PING && x.flags === ACK);
    return a.length && a[a.length - 1].length === pings ? a : null;
  }, 'the answer to the last ping');
  assert.ok(acks.length < pings / 10, `${acks.length} answers to ${pings} pings`);
  assert.ok(!base.stderr.includes('send queue full'), base.stderr);
});

test('a protocol error: the go-away reaches the hub before the socket goes, and the log says why', async (t) => {
  const { base, tunnel } = await hostileHub(t);
  const closed = new Promise((resolve) => tunnel.ws.on('close', resolve));
  tunnel.ws.send(frame(PING, SYN, 0, 7, 1));  // version 1 does not exist
  await closed;
  const goAway = framesOf(tunnel).find((x) => x.type === GO_AWAY);
  assert.ok(goAway, 'a go-away frame');
  assert.equal(goAway.length, 1);  // protocol error
  await until(() => base.stderr.includes('tunnel: invalid protocol version\n'), 'the cause in the log');
});
