// Nothing lost, nothing twice: daemons killed with -9 at each step of a delivery, restarted,
// and what arrives counted. Every message is answered once and every reply stored once.
import assert from 'node:assert/strict';
import { writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { test } from 'node:test';
import { setTimeout as sleep } from 'node:timers/promises';
import { makeHome, sourceDir, startBase, startRunner } from './lib/harness.mjs';
import { baseApi, send } from './lib/request.mjs';
import { waitFor as waitUntil } from './vantrel_lib.mjs';

const fakeAgent = join(sourceDir, 'tests/fakes/acp-agent/agent.mjs');
const core = 'qorv_main_core';

function crewHome() {
  const home = makeHome();
  const cmd = JSON.stringify([process.execPath, fakeAgent]);
  home.env.VANTREL_IMAGE_CLAUDE_COMMAND = cmd;
  home.env.FAKE_ACP_STATE_DIR = join(home.dir, 'agent');
  home.state = join(home.dir, 'state.json');
  return home;
}

const runner = (home, t) => startRunner(home, { t, args: ['--state', home.state] });
const waitFor = (fn, what, timeoutMs = 60_000) => waitUntil(fn, what, timeoutMs);

const api = baseApi;

async function journal(home) {
  const r = await send({ socket: home.runnerSocket, method: 'GET', path: `/v1/instances/${core}/events`, headers: { Host: 'vantrel' } });
  if (r.status !== 200) return [];
  return r.text.split('\n').filter((l) => l.trim()).map((l) => JSON.parse(l));
}

const messages = async (home) => (await api(home, 'GET', '/v1/crews/main/messages')).json;
const replies = async (home, body) => (await messages(home)).filter((m) => m.from === 'core' && m.to === 'operator' && m.body === body);
const post = (home, body) => api(home, 'POST', '/v1/crews/main/messages', { from: 'operator', to: 'core', body });

// The ids of the messages each turn queued on the coordinator carried.
async function deliveries(home) {
  return (await journal(home))
    .filter((e) => e.payload.method === 'vantrel/queue' && e.payload.params.action === 'enqueued')
    .flatMap((e) => e.payload.params.params._meta.qorvBase.messages.map((m) => m.id));
}

// Both daemons, and the coordinator's intro turn ended.
async function crew(t) {
  const home = crewHome();
  const daemons = { runner: await runner(home, t), base: await startBase(home) };
  t.after(() => daemons.base.stop());
  await waitFor(async () => (await journal(home)).some((e) => e.payload.params?.state === 'completed'), 'the intro turn');
  return { home, daemons };
}

// Sends a message whose turn waits for a file, and waits until that turn runs.
async function heldTurn(home, gate, after) {
  const sent = await post(home, `@wait-file ${gate}\n${after}`);
  assert.equal(sent.status, 202, sent.text);
  await waitFor(
    async () => (await journal(home)).filter((e) => e.payload.method === 'vantrel/turn' && e.payload.params.state === 'running').length >= 2,
    'the held turn',
  );
  return sent.json;
}

test('the base killed mid-turn: the reply is stored once, across later restarts too', async (t) => {
  const { home, daemons } = await crew(t);
  const gate = join(home.dir, 'gate');
  const m = await heldTurn(home, gate, '@say after the kill');
  await daemons.base.stop('SIGKILL');
  writeFileSync(gate, '');
  await waitFor(async () => (await journal(home)).filter((e) => e.payload.params?.state === 'completed').length >= 2, 'the turn ends');
  daemons.base = await startBase(home);
  await waitFor(async () => (await replies(home, 'after the kill')).length === 1, 'the reply');
  for (let i = 0; i < 2; i++) {
    await daemons.base.stop();
    daemons.base = await startBase(home);
    await sleep(1000);
  }
  assert.equal((await replies(home, 'after the kill')).length, 1, 'stored once');
  assert.deepEqual((await deliveries(home)).filter((id) => id === m.id), [m.id], 'delivered once');
  assert.ok((await messages(home)).find((x) => x.id === m.id).deliveredAt);
});

test('the agent dies while the base is down: its message is delivered again and answered once', async (t) => {
  const { home, daemons } = await crew(t);
  const gate = join(home.dir, 'gate');
  const m = await heldTurn(home, gate, '@crash-once k 3\n@say back');
  await daemons.base.stop('SIGKILL');
  writeFileSync(gate, '');
  // The agent exits in its turn and the runner forgets the instance.
  await waitFor(
    async () => (await send({ socket: home.runnerSocket, method: 'GET', path: `/v1/instances/${core}/state`, headers: { Host: 'vantrel' } })).status === 404,
    'the agent gone',
  );
  daemons.base = await startBase(home);
  await waitFor(async () => (await replies(home, 'back')).length === 1, 'the answer of the new instance');
  await sleep(1000);
  assert.equal((await replies(home, 'back')).length, 1);
  assert.deepEqual((await deliveries(home)).filter((id) => id === m.id), [m.id], 'one turn of the new instance');
});

test('both daemons killed mid-turn (a reboot): the message is answered once', async (t) => {
  const { home, daemons } = await crew(t);
  const gate = join(home.dir, 'gate');
  await heldTurn(home, gate, '@say after the reboot');
  await daemons.base.stop('SIGKILL');
  await daemons.runner.stop('SIGKILL');
  writeFileSync(gate, '');
  daemons.runner = await runner(home, t);
  daemons.base = await startBase(home);
  await waitFor(async () => (await replies(home, 'after the reboot')).length >= 1, 'the answer after the reboot');
  await daemons.base.stop();
  daemons.base = await startBase(home);
  await sleep(1500);
  assert.equal((await replies(home, 'after the reboot')).length, 1);
  const all = await messages(home);
  assert.ok(all.filter((x) => x.from === 'operator').every((x) => x.deliveredAt), 'nothing left undelivered');
});
