// Drives both daemons with the scripted fake agent: each message goes from the operator's POST
// to the bot's reply in the store. The runner and the agent alone (a turn enqueued on the runner
// straight and followed to its end, and the wake's other runner calls made straight) give the
// share the base does not own. Figures with their ratio to baseline.json.
import { execFileSync } from 'node:child_process';
import { request } from 'node:http';
import { existsSync, readFileSync, writeFileSync } from 'node:fs';
import { join, dirname } from 'node:path';
import { fileURLToPath } from 'node:url';
import { setTimeout as sleep } from 'node:timers/promises';
import { accepts, call, homeEnv, startBase, startChild, until as untilFor } from '../lib/base.mjs';

const [buildDir, sourceDir, dir] = process.argv.slice(2);
const here = dirname(fileURLToPath(import.meta.url));
const program = join(buildDir, 'qorv-base/cmd/qorv-base/qorv-base');
const vantrel = join(buildDir, 'vantrel/cmd/vantrel/vantrel');
const agent = join(sourceDir, 'tests/fakes/acp-agent/agent.mjs');
for (const p of [program, vantrel, agent]) if (!existsSync(p)) throw new Error(`bench messages: ${p} is missing`);

const runnerSock = join(dir, 'v.sock');
const agentEnv = { VANTREL_IMAGE_CLAUDE_COMMAND: JSON.stringify([process.execPath, agent]), FAKE_ACP_STATE_DIR: join(dir, 'agent') };
const runnerApi = (method, path, body) =>
  call({ socketPath: runnerSock, method, path, headers: { host: 'vantrel', 'content-type': 'application/json' } },
    body === undefined ? undefined : JSON.stringify(body));
const until = (fn, what, ms) => untilFor(fn, what, ms, 1);

const now = () => Number(process.hrtime.bigint()) / 1e6;
const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const p90 = (xs) => [...xs].sort((a, b) => a - b)[Math.min(xs.length - 1, Math.floor(xs.length * 0.9))];

startChild(dir, vantrel, ['daemon', '--state', join(dir, 'state.json')], homeEnv(dir, { extra: agentEnv }));
await until(() => accepts(runnerSock), 'the runner');
const { api: baseApi } = await startBase(program, dir, { env: agentEnv });
// The keeper's first start of the coordinator: its intro turn ends.
await until(async () => {
  const r = await runnerApi('GET', '/v1/instances/qorv_main_core/state');
  return r.status === 200 && r.json.turn === 'idle' && r.json.queue.length === 0 && r.json.lastSequence > 0;
}, 'the coordinator');

// Polls the crew's newest messages until the bot's reply with this body is stored.
async function replyOf(bot, body) {
  return until(async () => {
    const r = await baseApi('GET', `/v1/crews/main/messages?agent=${bot}&limit=8`);
    return r.json?.some((m) => m.from === bot && m.to === 'operator' && m.body === body);
  }, `the reply ${body}`);
}

async function road(bot, n) {
  const t0 = now();
  const r = await baseApi('POST', '/v1/crews/main/messages', { from: 'operator', to: bot, body: `@say ok ${bot} ${n}` });
  if (r.status !== 202) throw new Error(`bench messages: send: ${r.status} ${r.body}`);
  await replyOf(bot, `ok ${bot} ${n}`);
  return now() - t0;
}

// The runner and the agent alone: one turn enqueued straight, followed to its end.
await runnerApi('POST', '/v1/instances', { name: 'direct', image: 'claude', cwd: dir });
async function direct(n) {
  const st = await runnerApi('GET', '/v1/instances/direct/state');
  const t0 = now();
  await runnerApi('POST', '/v1/instances/direct/turns', { params: { prompt: [{ type: 'text', text: `@say ok ${n}` }] } });
  await new Promise((resolve, reject) => {
    const req = request(
      { socketPath: runnerSock, path: `/v1/instances/direct/events?follow=true&since=${st.json.lastSequence}`, headers: { host: 'vantrel' } },
      (res) => {
        let buf = '';
        res.setEncoding('utf8');
        res.on('data', (d) => {
          buf += d;
          if (/"state":"(completed|failed)"/.test(buf)) {
            req.destroy();
            resolve();
          }
        });
      },
    );
    req.on('error', () => {});
    req.end();
  });
  return now() - t0;
}

// The other runner calls of a wake of a running bot: its list, auto-approve and state.
async function wakeCalls() {
  const t0 = now();
  await runnerApi('GET', '/v1/instances');
  await runnerApi('POST', '/v1/instances/qorv_main_core/auto-approve', { enabled: true });
  await runnerApi('GET', '/v1/instances/qorv_main_core/state');
  return now() - t0;
}

const N = 200;
const directTimes = [];
const callTimes = [];
for (let i = 0; i < N; i++) {
  directTimes.push(await direct(i));
  callTimes.push(await wakeCalls());
}
const oneBot = [];
for (let i = 0; i < N; i++) oneBot.push(await road('core', i));

const bots = ["core"];
for (let i = 1; i < 8; i++) {
  const r = await baseApi('POST', '/v1/crews/main/agents', { name: `w${i}` });
  if (r.status !== 201) throw new Error(`bench messages: add a bot: ${r.status} ${r.body}`);
  bots.push(`w${i}`);
}
const eight = [];
await Promise.all(
  bots.map(async (bot) => {
    for (let i = 0; i < N / bots.length; i++) eight.push(await road(bot, 1000 + i));
  }),
);
// Every message delivered once: one reply each, and no message in two turns of its bot.
const all = (await baseApi('GET', '/v1/crews/main/messages')).json;
const replies = all.filter((m) => m.to === 'operator');
const sent = all.filter((m) => m.from === 'operator');
if (replies.length !== sent.length || sent.some((m) => !m.deliveredAt)) {
  throw new Error(`bench messages: ${sent.length} sent, ${replies.length} replies`);
}
for (const bot of bots) {
  const r = await runnerApi('GET', `/v1/instances/qorv_main_${bot}/events`);
  const ids = r.body
    .split('\n')
    .filter((l) => l.includes('"vantrel/queue"'))
    .flatMap((l) => JSON.parse(l).payload.params.params._meta.qorvBase.messages.map((m) => m.id));
  if (new Set(ids).size !== ids.length) throw new Error(`bench messages: a message of ${bot} went in two turns`);
}

// A bot stuck in a turn: every message to it is one more queued turn with its own wake. The
// base follows them all on one stream, so the runner's connections stay flat.
const runnerConns = () =>
  execFileSync('ss', ['-xH', 'state', 'connected', 'src', runnerSock], { encoding: 'utf8' }).split('\n').filter((l) => l.trim()).length;
const add = await baseApi('POST', '/v1/crews/main/agents', { name: 'stuck' });
if (add.status !== 201) throw new Error(`bench messages: add a bot: ${add.status} ${add.body}`);
const gate = join(dir, 'gate');
if ((await baseApi('POST', '/v1/crews/main/messages', { from: 'operator', to: 'stuck', body: `@wait-file ${gate}\n@say unstuck` })).status !== 202)
  throw new Error('bench messages: the stuck turn');
await until(async () => (await runnerApi('GET', '/v1/instances/qorv_main_stuck/state')).json?.turn === 'running', 'the stuck turn');
const idleConns = runnerConns();
const STUCK = 300;
for (let i = 0; i < STUCK; i++) {
  const r = await baseApi('POST', '/v1/crews/main/messages', { from: 'operator', to: 'stuck', body: `@say later ${i}` });
  if (r.status !== 202) throw new Error(`bench messages: message ${i} to the stuck bot: ${r.status} ${r.body}`);
}
await sleep(500);
const stuckConns = runnerConns();
writeFileSync(gate, '');
await until(async () => {
  const r = await baseApi('GET', '/v1/crews/main/messages?agent=stuck');
  return r.json.filter((m) => m.from === 'stuck' && m.to === 'operator').length === STUCK + 1;
}, 'every reply of the stuck bot', 180_000);

const baseline = JSON.parse(readFileSync(join(here, 'baseline.json'), 'utf8'));
const figures = {
  oneBotMedianMs: median(oneBot),
  oneBotP90Ms: p90(oneBot),
  eightBotsMedianMs: median(eight),
  eightBotsP90Ms: p90(eight),
  runnerAndAgentMedianMs: median(directTimes) + median(callTimes),
  baseShareMedianMs: median(oneBot) - median(directTimes) - median(callTimes),
  stuckRunnerConnections: stuckConns,
};
const labels = {
  oneBotMedianMs: 'POST to stored reply, one bot, median',
  oneBotP90Ms: 'POST to stored reply, one bot, 90th percentile',
  eightBotsMedianMs: 'POST to stored reply, 8 bots at once, median',
  eightBotsP90Ms: 'POST to stored reply, 8 bots at once, 90th percentile',
  runnerAndAgentMedianMs: "the runner and the agent alone: a turn and a wake's other runner calls, medians",
  baseShareMedianMs: "the base's share of the median (total minus runner and agent)",
  stuckRunnerConnections: `runner connections with ${STUCK} messages waiting for a bot stuck in a turn (${idleConns} before them)`,
};
for (const [k, v] of Object.entries(figures)) {
  const b = baseline[k];
  const unit = k.endsWith('Ms') ? ' ms' : '';
  console.log(`${labels[k]}: ${k.endsWith('Ms') ? v.toFixed(1) : v}${unit} (${b ? (v / b).toFixed(2) : '?'}x baseline ${b}${unit}; lower is better)`);
}
process.exit(0);
