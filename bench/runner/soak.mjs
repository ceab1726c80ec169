// The runner's resident memory over a long soak of turns and health requests: sampled through
// the soak, it must stay within 20% of its own figure after warm-up. BENCH_SOAK_SECONDS shortens
// the soak for a quick try (the figure is for the default, 10 minutes).
import { request, Agent } from 'node:http';
import { setTimeout as sleep } from 'node:timers/promises';
import { startRunner, rssKiB, onLines } from './daemon.mjs';

const [buildDir, sourceDir] = process.argv.slice(2);
const soakSeconds = Number(process.env.BENCH_SOAK_SECONDS || 600);
const warmSeconds = Math.min(60, soakSeconds / 5);
const sampleEvery = Math.max(1, Math.min(5, soakSeconds / 60)) * 1000;
const goal = 1.2;

const runner = await startRunner(buildDir, sourceDir);
const { api, socket, pid } = runner;
let stopping = false;

// Turns one after another on one instance; each waits for its completed event on a follow stream.
async function turnLoop(name) {
  const since = JSON.parse((await api('GET', `/v1/instances/${name}/state`)).body).lastSequence;
  let ended = 0;
  let wake = () => {};
  const follow = request({ socketPath: socket, path: `/v1/instances/${name}/events?follow=true&since=${since}`, headers: { host: 'vantrel' } }, (res) => {
    onLines(res, (line) => {
      if (!line.includes('"vantrel/turn"') || !line.includes('"completed"')) return;
      ended++;
      wake();
    });
  });
  follow.on('error', () => {});
  follow.end();
  let turns = 0;
  while (!stopping) {
    const r = await api('POST', `/v1/instances/${name}/turns`, { params: { prompt: [{ type: 'text', text: `@say soak ${turns}` }] } });
    if (r.status >= 300) throw new Error(`turn: ${r.status} ${r.body}`);
    turns++;
    while (ended < turns) await new Promise((r) => (wake = r));
  }
  follow.destroy();
  return turns;
}

// Health requests as the base daemon makes them: a ping on a new connection, and the list and
// an instance's state over a kept-alive one.
async function healthLoop(name) {
  const keep = new Agent({ keepAlive: true, maxSockets: 1 });
  let n = 0;
  while (!stopping) {
    await api('GET', '/v1/_ping');
    await api('GET', '/v1/instances', undefined, keep);
    await api('GET', `/v1/instances/${name}/state`, undefined, keep);
    n += 3;
  }
  keep.destroy();
  return n;
}

try {
  const created = await api('POST', '/v1/instances', { name: 'soak', image: 'claude', cwd: runner.work });
  if (created.status !== 201) throw new Error(created.body);
  const start = Date.now();
  const samples = [];
  const sample = () => samples.push({ t: (Date.now() - start) / 1000, kib: rssKiB(pid) });
  sample();
  const loops = [turnLoop('soak'), ...Array.from({ length: 4 }, () => healthLoop('soak'))];
  const failed = Promise.all(loops).catch((e) => e);
  while (Date.now() - start < soakSeconds * 1000) {
    const ended = await Promise.race([sleep(sampleEvery).then(() => null), failed]);
    if (ended) throw ended;
    sample();
  }
  stopping = true;
  const [turns, ...health] = await Promise.all(loops);
  await sleep(5000);
  const idle = rssKiB(pid);

  const warm = samples.find((s) => s.t >= warmSeconds) ?? samples[samples.length - 1];
  const after = samples.filter((s) => s.t >= warm.t);
  const peak = after.reduce((a, s) => (s.kib > a.kib ? s : a));
  const end = samples[samples.length - 1];
  const requests = health.reduce((a, b) => a + b, 0);
  const point = (s) => `${s.t.toFixed(0)} s ${s.kib} KiB`;
  const q = (f) => samples[Math.min(samples.length - 1, Math.round(f * (samples.length - 1)))];
  console.log(`soak: ${soakSeconds} s, ${turns} turns, ${requests} health requests; resident memory at ${[samples[0], warm, q(0.25), q(0.5), q(0.75), end].map(point).join(', ')}; ${(idle)} KiB after 5 s idle`);
  console.log(`soak_rss_peak_vs_warm ${(peak.kib / warm.kib).toFixed(2)} (warm-up ${point(warm)}, peak ${point(peak)}, end ${point(end)}, end vs warm ${(end.kib / warm.kib).toFixed(2)}; goal <= ${goal.toFixed(2)})`);
} finally {
  stopping = true;
  await runner.stop();
}
