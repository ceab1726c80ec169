// Drives a real `vantrel daemon` with the scripted fake agent and prints each figure with its
// ratio to the baseline (bench/runner/baseline.txt: "name value" per line).
import { spawn } from 'node:child_process';
import { request } from 'node:http';
import { mkdtempSync, mkdirSync, readFileSync, rmSync, existsSync, writeFileSync } from 'node:fs';
import { join, dirname } from 'node:path';
import { fileURLToPath } from 'node:url';
import { connect } from 'node:net';
import { setTimeout as sleep } from 'node:timers/promises';

const [buildDir, sourceDir] = process.argv.slice(2);
const here = dirname(fileURLToPath(import.meta.url));
const vantrel = join(buildDir, 'vantrel/cmd/vantrel/vantrel');
const agent = join(sourceDir, 'tests/fakes/acp-agent/agent.mjs');
if (!existsSync(vantrel) || !existsSync(agent)) {
  console.error('bench runner: vantrel or the fake agent is missing');
  process.exit(1);
}

const dir = mkdtempSync('/tmp/vb-');
const socket = join(dir, 'v.sock');
const work = join(dir, 'w');
mkdirSync(work);
const env = {
  PATH: process.env.PATH,
  HOME: dir,
  LOCALAPPDATA: dir,
  VANTREL_IMAGE_CLAUDE_COMMAND: JSON.stringify([process.execPath, agent]),
  FAKE_ACP_STATE_DIR: join(dir, 'agent'),
};

function api(method, path, body) {
  return new Promise((resolve, reject) => {
    const req = request({ socketPath: socket, method, path, headers: { host: 'vantrel' } }, (res) => {
      let data = '';
      res.setEncoding('utf8');
      res.on('data', (d) => (data += d));
      res.on('end', () => resolve({ status: res.statusCode, body: data }));
    });
    req.on('error', reject);
    req.end(body === undefined ? undefined : JSON.stringify(body));
  });
}

// Follows the events of an instance; resolves with the count once the turn's end arrives.
function follower(name) {
  let count = 0;
  let buf = '';
  let req;
  const done = new Promise((resolve, reject) => {
    req = request({ socketPath: socket, path: `/v1/instances/${name}/events?follow=true`, headers: { host: 'vantrel' } }, (res) => {
      res.setEncoding('utf8');
      res.on('data', (d) => {
        buf += d;
        let i;
        while ((i = buf.indexOf('\n')) >= 0) {
          const line = buf.slice(0, i);
          buf = buf.slice(i + 1);
          if (!line) continue;
          count++;
          if (line.includes('"vantrel/turn"') && line.includes('"completed"')) {
            req.destroy();
            resolve(count);
          }
        }
      });
    });
    req.on('error', (e) => (e.code === 'ECONNRESET' ? null : reject(e)));
    req.end();
  });
  return { done };
}

function rssKiB(pid) {
  const m = readFileSync(`/proc/${pid}/status`, 'utf8').match(/VmRSS:\s+(\d+) kB/);
  return m ? Number(m[1]) : 0;
}

async function waitSocket() {
  for (let i = 0; i < 200; i++) {
    const ok = await new Promise((r) => {
      const s = connect(socket);
      s.once('connect', () => (s.destroy(), r(true)));
      s.once('error', () => r(false));
    });
    if (ok) return;
    await sleep(50);
  }
  throw new Error('the daemon did not start');
}

const baseline = Object.fromEntries(
  readFileSync(join(here, 'baseline.txt'), 'utf8')
    .split('\n')
    .filter((l) => l.trim() && !l.startsWith('#'))
    .map((l) => l.trim().split(/\s+/))
    .map(([k, v]) => [k, Number(v)]),
);
function report(name, value, unit) {
  const base = baseline[name];
  const ratio = base ? (value / base).toFixed(2) : 'n/a';
  console.log(`${name} ${value.toFixed(0)} ${unit} (baseline ${base ?? 'none'}, ratio ${ratio})`);
}

const daemon = spawn(vantrel, ['daemon', '--host', `unix://${socket}`, '--state', join(dir, 'state.json')], {
  env,
  stdio: 'ignore',
});
try {
  await waitSocket();
  await sleep(300);
  report('idle_rss_0_instances_kib', rssKiB(daemon.pid), 'KiB');

  const chunks = 20000;
  for (const followers of [1, 16]) {
    const name = `stream${followers}`;
    const created = await api('POST', '/v1/instances', { name, image: 'claude', cwd: work });
    if (created.status !== 201) throw new Error(created.body);
    const fs = Array.from({ length: followers }, () => follower(name));
    await sleep(200);
    const start = process.hrtime.bigint();
    await api('POST', `/v1/instances/${name}/turns`, {
      params: { prompt: [{ type: 'text', text: `@repeat ${chunks} x` }] },
    });
    const counts = await Promise.all(fs.map((f) => f.done));
    const secs = Number(process.hrtime.bigint() - start) / 1e9;
    const total = counts.reduce((a, b) => a + b, 0);
    report(`events_per_second_${followers}_followers`, total / secs, 'events/s');
    await api('POST', `/v1/instances/${name}/stop`);
  }

  for (let i = 0; i < 20; i++) {
    const r = await api('POST', '/v1/instances', { name: `idle${i}`, image: 'claude', cwd: work });
    if (r.status !== 201) throw new Error(r.body);
  }
  await sleep(500);
  report('idle_rss_20_instances_kib', rssKiB(daemon.pid), 'KiB');

  // 1 GB of agent output through one instance with no follower: the journal is bounded in bytes,
  // so the daemon's peak resident memory stays far below it (the target is under 200 MB).
  {
    const created = await api('POST', '/v1/instances', { name: 'flood', image: 'claude', cwd: work });
    if (created.status !== 201) throw new Error(created.body);
    const text = 'y'.repeat(400 << 10);
    await api('POST', '/v1/instances/flood/turns', { params: { prompt: [{ type: 'text', text: `@repeat 2560 ${text}` }] } });
    for (;;) {
      await sleep(200);
      const st = JSON.parse((await api('GET', '/v1/instances/flood/state')).body);
      if (st.turn === 'idle' && st.lastSequence > 2560) break;
    }
    const m = readFileSync(`/proc/${daemon.pid}/status`, 'utf8').match(/VmHWM:\s+(\d+) kB/);
    report('stream_1gb_peak_rss_kib', m ? Number(m[1]) : 0, 'KiB');
    await api('POST', '/v1/instances/flood/stop');
  }

  // The same 1 GB with one follower that reads far slower than the agent writes: its backlog is
  // bounded in bytes too, so it is ended (to re-read from the journal) instead of growing.
  {
    writeFileSync(`/proc/${daemon.pid}/clear_refs`, '5');
    const created = await api('POST', '/v1/instances', { name: 'slowflood', image: 'claude', cwd: work });
    if (created.status !== 201) throw new Error(created.body);
    const slow = request({ socketPath: socket, path: '/v1/instances/slowflood/events?follow=true', headers: { host: 'vantrel' } }, (res) => {
      res.pause();
      const tick = setInterval(() => {
        res.resume();
        setTimeout(() => res.pause(), 1);
      }, 100);
      res.on('end', () => clearInterval(tick));
      res.on('close', () => clearInterval(tick));
    });
    slow.on('error', () => {});
    slow.end();
    await sleep(200);
    const text = 'y'.repeat(400 << 10);
    await api('POST', '/v1/instances/slowflood/turns', { params: { prompt: [{ type: 'text', text: `@repeat 2560 ${text}` }] } });
    for (;;) {
      await sleep(200);
      const st = JSON.parse((await api('GET', '/v1/instances/slowflood/state')).body);
      if (st.turn === 'idle' && st.lastSequence > 2560) break;
    }
    const m = readFileSync(`/proc/${daemon.pid}/status`, 'utf8').match(/VmHWM:\s+(\d+) kB/);
    report('stream_1gb_slow_follower_peak_rss_kib', m ? Number(m[1]) : 0, 'KiB');
    slow.destroy();
    await api('POST', '/v1/instances/slowflood/stop');
  }
} finally {
  daemon.kill('SIGINT');
  await new Promise((r) => daemon.once('exit', r));
  rmSync(dir, { recursive: true, force: true });
}
