// Drives a real `vantrel daemon` with the scripted fake agent and prints each figure with its
// ratio to the baseline (bench/runner/baseline.txt: "name value" per line).
import { spawn } from 'node:child_process';
import { request } from 'node:http';
import { readFileSync, writeFileSync } from 'node:fs';
import { join, dirname } from 'node:path';
import { fileURLToPath } from 'node:url';
import { setTimeout as sleep } from 'node:timers/promises';
import { startRunner, rssKiB, readBaseline, onLines } from './daemon.mjs';

const [buildDir, sourceDir] = process.argv.slice(2);
const here = dirname(fileURLToPath(import.meta.url));
const runner = await startRunner(buildDir, sourceDir);
const { socket, work, env, agent, api } = runner;
const daemon = { pid: runner.pid };

// Follows the events of an instance; resolves with the count once the turn's end arrives.
function follower(name) {
  let count = 0;
  let req;
  const done = new Promise((resolve, reject) => {
    req = request({ socketPath: socket, path: `/v1/instances/${name}/events?follow=true`, headers: { host: 'vantrel' } }, (res) => {
      onLines(res, (line) => {
        if (!line) return;
        count++;
        if (line.includes('"vantrel/turn"') && line.includes('"completed"')) {
          req.destroy();
          resolve(count);
        }
      });
    });
    req.on('error', (e) => (e.code === 'ECONNRESET' ? null : reject(e)));
    req.end();
  });
  return { done };
}

// A direct ACP turn to the same fake agent over its standard streams: the floor of a turn.
async function directTurns(n) {
  const child = spawn(process.execPath, [agent], { env, stdio: ['pipe', 'pipe', 'ignore'] });
  const waiting = new Map();
  onLines(child.stdout, (line) => {
    if (!line.trim()) return;
    const m = JSON.parse(line);
    if (m.id !== undefined && !m.method && waiting.has(m.id)) {
      waiting.get(m.id)(m);
      waiting.delete(m.id);
    }
  });
  let next = 0;
  const call = (method, params) =>
    new Promise((resolve) => {
      const id = ++next;
      waiting.set(id, resolve);
      child.stdin.write(JSON.stringify({ jsonrpc: '2.0', id, method, params }) + '\n');
    });
  await call('initialize', { protocolVersion: 1, clientCapabilities: {} });
  const session = (await call('session/new', { cwd: work, mcpServers: [] })).result.sessionId;
  const times = [];
  for (let i = 0; i < n; i++) {
    const t0 = process.hrtime.bigint();
    await call('session/prompt', { sessionId: session, prompt: [{ type: 'text', text: '@say x' }] });
    times.push(Number(process.hrtime.bigint() - t0) / 1e6);
  }
  child.kill();
  return times;
}

// Turns through the runner as a user's turn runs: POST /turns, then the turn's completed event
// on a follow stream; the state file is a real one.
async function runnerTurns(name, n) {
  const times = [];
  let ends = 0;
  let wake = null;
  // Followed from the newest event on, so only these turns' ends are counted.
  const since = JSON.parse((await api('GET', `/v1/instances/${name}/state`)).body).lastSequence;
  const req = request({ socketPath: socket, path: `/v1/instances/${name}/events?follow=true&since=${since}`, headers: { host: 'vantrel' } }, (res) => {
    onLines(res, (line) => {
      if (!line.includes('"vantrel/turn"') || !line.includes('"completed"')) return;
      ends++;
      if (wake) wake();
    });
  });
  req.on('error', () => {});
  req.end();
  await sleep(100);
  const waitEnds = (k) =>
    new Promise((resolve) => {
      if (ends >= k) return resolve();
      wake = () => {
        if (ends < k) return;
        wake = null;
        resolve();
      };
    });
  for (let i = 0; i < n; i++) {
    const t0 = process.hrtime.bigint();
    const ended = waitEnds(i + 1);
    await api('POST', `/v1/instances/${name}/turns`, { params: { prompt: [{ type: 'text', text: '@say x' }] } });
    await ended;
    times.push(Number(process.hrtime.bigint() - t0) / 1e6);
  }
  req.destroy();
  return times;
}

const pct = (xs, p) => {
  const s = [...xs].sort((a, b) => a - b);
  return s[Math.min(s.length - 1, Math.floor((p / 100) * s.length))];
};

const baseline = readBaseline(join(here, 'baseline.txt'));
function report(name, value, unit) {
  const base = baseline[name];
  const ratio = base ? (value / base).toFixed(2) : 'n/a';
  console.log(`${name} ${value.toFixed(0)} ${unit} (baseline ${base ?? 'none'}, ratio ${ratio})`);
}

try {
  await sleep(300);
  report('idle_rss_0_instances_kib', rssKiB(daemon.pid), 'KiB');

  // Added time per turn: the runner's turn minus a direct ACP turn, in alternated rounds.
  {
    const created = await api('POST', '/v1/instances', { name: 'turns', image: 'claude', cwd: work });
    if (created.status !== 201) throw new Error(created.body);
    const direct = [], runner = [];
    for (let round = 0; round < 8; round++) {
      direct.push(...(await directTurns(50)));
      runner.push(...(await runnerTurns('turns', 50)));
    }
    for (const p of [50, 90]) {
      const added = pct(runner, p) - pct(direct, p);
      console.log(`turn_added_ms_p${p} ${added.toFixed(2)} ms (runner ${pct(runner, p).toFixed(2)} ms, direct ACP ${pct(direct, p).toFixed(2)} ms; ratio ${(pct(runner, p) / pct(direct, p)).toFixed(1)}x the direct turn; goal <= ${p === 50 ? 1 : 2} ms)`);
    }
    await api('POST', '/v1/instances/turns/stop');
  }

  const chunks = 20000;
  const perFollower = {};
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
    perFollower[followers] = Math.min(...counts) / secs;
    await api('POST', `/v1/instances/${name}/stop`);
  }
  console.log(`fan_out_each_of_16_vs_1 ${(perFollower[16] / perFollower[1]).toFixed(2)} (each of 16 followers ${perFollower[16].toFixed(0)} events/s, one follower ${perFollower[1].toFixed(0)} events/s; goal >= 0.50)`);

  for (let i = 0; i < 20; i++) {
    const r = await api('POST', '/v1/instances', { name: `idle${i}`, image: 'claude', cwd: work });
    if (r.status !== 201) throw new Error(r.body);
  }
  await sleep(500);
  report('idle_rss_20_instances_kib', rssKiB(daemon.pid), 'KiB');

  // 1 GB of agent output through one instance (2,560 messages of 400 KiB); gives the daemon's
  // peak resident memory meanwhile.
  const flood = async (name) => {
    const text = 'y'.repeat(400 << 10);
    await api('POST', `/v1/instances/${name}/turns`, { params: { prompt: [{ type: 'text', text: `@repeat 2560 ${text}` }] } });
    for (;;) {
      await sleep(200);
      const st = JSON.parse((await api('GET', `/v1/instances/${name}/state`)).body);
      if (st.turn === 'idle' && st.lastSequence > 2560) break;
    }
    const m = readFileSync(`/proc/${daemon.pid}/status`, 'utf8').match(/VmHWM:\s+(\d+) kB/);
    return m ? Number(m[1]) : 0;
  };

  // With no follower: the journal is bounded in bytes, so the daemon's peak resident memory
  // stays far below it (the target is under 200 MB).
  {
    const created = await api('POST', '/v1/instances', { name: 'flood', image: 'claude', cwd: work });
    if (created.status !== 201) throw new Error(created.body);
    report('stream_1gb_peak_rss_kib', await flood('flood'), 'KiB');
    await api('POST', '/v1/instances/flood/stop');
  }

  // With one follower that reads far slower than the agent writes: its backlog is bounded in
  // bytes too, so it is ended (to re-read from the journal) instead of growing.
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
    report('stream_1gb_slow_follower_peak_rss_kib', await flood('slowflood'), 'KiB');
    slow.destroy();
    await api('POST', '/v1/instances/slowflood/stop');
  }
} finally {
  await runner.stop();
}
