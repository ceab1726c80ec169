// Message delivery end to end: both daemons in a fresh home, every bot the scripted fake agent.
import assert from 'node:assert/strict';
import { existsSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { request as httpRequest } from 'node:http';
import { test } from 'node:test';
import { setTimeout as sleep } from 'node:timers/promises';
import { makeHome, program, run, sourceDir, startBase, startRunner } from './lib/harness.mjs';
import { send } from './lib/request.mjs';
import { waitFor as waitUntil } from './vantrel_lib.mjs';

const fakeAgent = join(sourceDir, 'tests/fakes/acp-agent/agent.mjs');
const core = 'qorv_main_core';

function crewHome(t) {
  const home = makeHome(t);
  const cmd = JSON.stringify([process.execPath, fakeAgent]);
  home.env.VANTREL_IMAGE_CLAUDE_COMMAND = cmd;
  home.env.VANTREL_IMAGE_CODEX_COMMAND = cmd;
  home.env.FAKE_ACP_STATE_DIR = join(home.dir, 'agent');
  home.state = join(home.dir, 'state.json');
  return home;
}

const runner = (home, t) => startRunner(home, { t, args: ['--state', home.state] });

function api(home, method, path, body) {
  return send({
    socket: home.socket,
    method,
    path,
    headers: body === undefined ? {} : { 'Content-Type': 'application/json' },
    body: body === undefined ? undefined : JSON.stringify(body),
  });
}

function runnerApi(home, method, path) {
  return send({ socket: home.runnerSocket, method, path, headers: { Host: 'vantrel' } });
}

const waitFor = (fn, what, timeoutMs = 60_000) => waitUntil(fn, what, timeoutMs);

async function journal(home, name = core) {
  const r = await runnerApi(home, 'GET', `/v1/instances/${name}/events`);
  if (r.status !== 200) return [];
  return r.text
    .split('\n')
    .filter((l) => l.trim())
    .map((l) => JSON.parse(l));
}

// The turns the crew engine queued on an instance: their id, text and Wake record.
async function wakes(home, name = core) {
  return (await journal(home, name))
    .filter((e) => e.payload.method === 'vantrel/queue')
    .map((e) => ({
      turnId: e.payload.params.turnId,
      text: e.payload.params.params.prompt[0].text,
      prompt: e.payload.params.params.prompt,
      wake: e.payload.params.params._meta.qorvBase,
    }));
}

async function ends(home, name = core) {
  return (await journal(home, name)).filter(
    (e) => e.payload.method === 'vantrel/turn' && ['completed', 'failed'].includes(e.payload.params.state),
  );
}

async function messages(home) {
  const r = await api(home, 'GET', '/v1/crews/main/messages');
  assert.equal(r.status, 200, r.text);
  return r.json;
}

const replies = async (home, bot = 'core') => (await messages(home)).filter((m) => m.from === bot && m.to === 'operator');

function post(home, body, to = 'core', extra = {}) {
  return api(home, 'POST', '/v1/crews/main/messages', { from: 'operator', to, body, ...extra });
}

// Starts both daemons and waits for the keeper's first start of the coordinator to finish.
async function crew(t) {
  const home = crewHome(t);
  await runner(home, t);
  const base = await startBase(home, { t });
  await waitFor(async () => (await ends(home)).length >= 1, 'the intro turn');
  return { home, base };
}

// The page's event stream, collecting its text.
function events(home, t) {
  const out = { text: '', status: 0 };
  const req = httpRequest({ socketPath: home.socket, path: '/v1/events', headers: { Host: 'qorv-base' } }, (res) => {
    out.status = res.statusCode;
    res.setEncoding('utf8');
    res.on('data', (d) => (out.text += d));
  });
  req.on('error', () => {});
  req.end();
  t.after(() => req.destroy());
  return out;
}

test('the keeper starts the coordinator with its tools, and an operator message comes back as its reply', async (t) => {
  const { home } = await crew(t);
  const [intro] = await wakes(home);
  assert.deepEqual(intro.wake, { wake: intro.wake.wake, crew: 'main', agent: 'core', intro: true, messages: [] });
  assert.match(intro.wake.wake, /^wake-[0-9a-f]{16}$/);
  assert.ok(intro.text.startsWith('You are core in the qorv-base crew "main".\n'), intro.text);
  assert.ok(intro.text.includes('\nYou have just been started. No messages are waiting.'), intro.text);
  assert.ok(!intro.text.includes('New messages'));

  const stream = events(home, t);
  await waitFor(() => stream.text.includes('event: ready'), 'the event stream');
  const sent = await post(home, '@echo-session\n@env HOME');
  assert.equal(sent.status, 202, sent.text);
  assert.equal(sent.json.id, 'msg-1');
  assert.equal(sent.json.from, 'operator');

  const [reply] = await waitFor(async () => {
    const r = await replies(home);
    return r.length ? r : null;
  }, 'the reply');
  const session = JSON.parse(reply.body.slice(0, reply.body.indexOf('}HOME=') + 1));
  assert.ok(reply.body.endsWith(`HOME=${home.env.HOME}`), reply.body);
  assert.ok(reply.deliveredAt, 'a reply to the operator is delivered at once');
  // The entry as the base gave it, kept by the runner; the agent's SDK reads it without its type.
  const kept = JSON.parse(readFileSync(home.state, 'utf8')).instances.find((i) => i.name === core);
  const entry = {
    type: 'stdio',
    name: 'qorv-base',
    command: program('qorv-base'),
    args: ['mcp'],
    env: [
      { name: 'QORV_BASE_HOST', value: `unix://${home.socket}` },
      { name: 'QORV_BASE_CREW', value: 'main' },
      { name: 'QORV_BASE_AGENT', value: 'core' },
    ],
  };
  assert.deepEqual(kept.mcpServers, [entry]);
  const { type: _type, ...read } = entry;
  assert.deepEqual(session.mcpServers, [read]);
  assert.equal(kept.environment.HOME, home.env.HOME);
  assert.equal(kept.environment.PATH, home.env.PATH);
  assert.equal(kept.environment.QORV_BASE_HOST, undefined, 'the base endpoint goes only to the tool server');
  assert.ok(session.cwd.endsWith('/core'), session.cwd);

  const turn = (await wakes(home))[1];
  assert.deepEqual(turn.wake.messages, [
    { id: 'msg-1', from: 'operator', body: '@echo-session\n@env HOME', createdAt: turn.wake.messages[0].createdAt },
  ]);
  assert.equal(turn.wake.intro, undefined);
  for (const part of [
    '\nYou are the coordinator. The operator talks to you.',
    '\nTeammates:\n- core (claude, coordinator) — you\n',
    '\nNew messages:\n\nFrom operator:\n@echo-session\n@env HOME\n',
    '\nIf AGENTS.md in your working directory still has an Onboarding section, this is the operator talking to you',
  ]) {
    assert.ok(turn.text.includes(part), `${part} in\n${turn.text}`);
  }
  const [first] = await messages(home);
  assert.ok(first.deliveredAt, 'the operator message is marked delivered');
  await waitFor(() => /event: update\ndata: \{"crew":"main","kind":"messages"\}/.test(stream.text), 'a messages update');
});

test('with the runner down a message is kept, and the next wake delivers what waited in one turn', async (t) => {
  const home = crewHome(t);
  await startBase(home, { t });
  for (const body of ['@say one', '@say two']) {
    const r = await post(home, body);
    assert.equal(r.status, 502, r.text);
    assert.match(r.json.error, /^saved msg-\d+ but did not wake core: vantrel is not available: vantrel daemon is not responding: /);
    assert.equal(r.json.message.body, body);
  }
  assert.deepEqual(
    (await messages(home)).map((m) => [m.id, m.deliveredAt]),
    [['msg-1', undefined], ['msg-2', undefined]],
  );
  const cli = await run('qorv-base', ['message', 'send', 'main', '--from', 'operator', '--to', 'core', '@say', 'three'], { home });
  assert.equal(cli.status, 1);
  assert.match(cli.stderr, /^qorv-base: saved msg-3 but did not wake core: /);

  await runner(home, t);
  const started = await api(home, 'POST', '/v1/crews/main/agents/core/start');
  assert.equal(started.status, 204, started.text);
  const delivered = await waitFor(async () => (await wakes(home)).find((w) => w.wake.messages.length), 'the delivery');
  assert.deepEqual(delivered.wake.messages.map((m) => m.id), ['msg-1', 'msg-2', 'msg-3']);
  assert.equal((await wakes(home)).filter((w) => w.wake.messages.length).length, 1);
  await waitFor(async () => (await replies(home)).some((m) => m.body === 'onetwothree'), 'the reply to all three');
  const listed = await run('qorv-base', ['message', 'list', 'main'], { home });
  assert.equal(listed.status, 0, listed.stderr);
  assert.equal(JSON.parse(listed.stdout).length, 4);
  const newest = await api(home, 'GET', '/v1/crews/main/messages?limit=2');
  assert.deepEqual(newest.json.map((m) => m.id), ['msg-3', 'msg-4']);
  const before = await api(home, 'GET', '/v1/crews/main/messages?before=msg-3&agent=core');
  assert.deepEqual(before.json.map((m) => m.id), ['msg-1', 'msg-2']);
  for (const bad of ['0', '-3', 'x']) {
    const r = await api(home, 'GET', `/v1/crews/nope/messages?limit=${bad}`);
    assert.equal(r.status, 400, bad);
    assert.equal(r.json.message, 'limit must be a positive number');
  }
  assert.equal((await api(home, 'GET', '/v1/crews/nope/messages?limit=2')).status, 404);
  const badId = await api(home, 'GET', '/v1/crews/main/messages?before=m-1');
  assert.equal(badId.status, 400);
  assert.equal(badId.json.message, 'message id "m-1" is not valid');
});

test('an interrupting message goes first and cancels the running turn; only the operator and coordinator interrupt', async (t) => {
  const { home } = await crew(t);
  assert.equal((await post(home, '@hang')).status, 202);
  await waitFor(async () => (await journal(home)).filter((e) => e.payload.params?.state === 'running').length >= 2, 'the hang');
  const refused = await api(home, 'POST', '/v1/crews/main/messages', { from: 'slack', to: 'core', body: 'x', interrupt: true });
  assert.equal(refused.status, 400);
  assert.equal(refused.json.message, 'only the operator and the coordinator interrupt a bot; send it without interrupting');
  assert.equal((await post(home, '@say urgent', 'core', { interrupt: true })).status, 202);
  await waitFor(async () => (await replies(home)).some((m) => m.body === 'urgent'), 'the urgent reply');
  const ev = await journal(home);
  assert.ok(ev.some((e) => e.payload.params?.state === 'cancelling'), 'the hanging turn was cancelled');
  assert.equal((await messages(home)).length, 3, 'the refused message was never stored');
});

test('a killed agent reads its messages again; a failed turn answers the operator and takes them back', async (t) => {
  const { home } = await crew(t);
  assert.equal((await post(home, '@crash-once k 3\n@say survived')).status, 202);
  // The agent exits mid-turn; the next start of the coordinator reads the message again.
  await waitFor(
    async () => (await replies(home)).some((m) => m.body === '(The turn failed before an answer.)'),
    'the failure reply',
  );
  await waitFor(async () => (await runnerApi(home, 'GET', `/v1/instances/${core}/state`)).status === 404, 'the crash');
  assert.equal((await api(home, 'POST', '/v1/crews/main/agents/core/start')).status, 204);
  await waitFor(async () => (await replies(home)).some((m) => m.body === 'survived'), 'the reply after the restart');
  const again = (await wakes(home)).find((w) => w.wake.messages.some((m) => m.id === 'msg-1'));
  assert.ok(again, 'the new instance got the message');

  assert.equal((await post(home, '@fail nope')).status, 202);
  const failed = (await messages(home)).find((m) => m.body === '@fail nope');
  await waitFor(
    async () => (await replies(home)).filter((m) => m.body === '(The turn failed before an answer.)').length === 2,
    'the second failure reply',
  );
  await waitFor(async () => !(await messages(home)).find((m) => m.id === failed.id).deliveredAt, 'the delivery taken back');
});

test('a reply is still stored when the base restarts in the middle of the turn', async (t) => {
  const home = crewHome(t);
  await runner(home, t);
  let base = await startBase(home);
  await waitFor(async () => (await ends(home)).length >= 1, 'the intro turn');
  const gate = join(home.dir, 'go-on');
  assert.equal((await post(home, `@wait-file ${gate}\n@say after the restart`)).status, 202);
  await waitFor(async () => (await journal(home)).filter((e) => e.payload.params?.state === 'running').length >= 2, 'the turn');
  await base.stop();
  base = await startBase(home, { t });
  writeFileSync(gate, '');
  await waitFor(async () => (await replies(home)).some((m) => m.body === 'after the restart'), 'the reply');
  await sleep(500);
  assert.equal((await replies(home)).filter((m) => m.body === 'after the restart').length, 1);
  assert.ok(existsSync(gate));
});

test('images: six are kept as attachments and reach the agent, a seventh is refused', async (t) => {
  const { home } = await crew(t);
  const png = Buffer.concat([Buffer.from('89504e470d0a1a0a', 'hex'), Buffer.from('rest of a picture')]);
  const image = (i) => ({ name: `p${i}.png`, mimeType: 'image/png', data: png.toString('base64') });
  const seven = await post(home, 'look', 'core', { images: [0, 1, 2, 3, 4, 5, 6].map(image) });
  assert.equal(seven.status, 400);
  assert.equal(seven.json.message, 'attach at most 6 images');
  const lie = await post(home, 'look', 'core', { images: [{ name: 'x.jpg', mimeType: 'image/jpeg', data: png.toString('base64') }] });
  assert.equal(lie.json.message, 'x.jpg is not the image it says it is');
  const six = await post(home, '@images', 'core', { images: [0, 1, 2, 3, 4, 5].map(image) });
  assert.equal(six.status, 202, six.text);
  const lines = six.json.body.split('\n');
  assert.equal(lines[0], '@images');
  assert.equal(lines[1], '');
  assert.equal(lines.length, 8);
  const name = lines[2].match(/\[image: (.*\/([0-9a-f]{32}\.png))\]$/)[2];
  const file = await api(home, 'GET', `/v1/crews/main/attachments/${name}`);
  assert.equal(file.status, 200);
  assert.equal(file.headers['content-type'], 'image/png');
  assert.equal(file.headers['cache-control'], 'private, max-age=86400, immutable');
  assert.equal((await api(home, 'GET', `/v1/crews/main/attachments/${name.toUpperCase()}`)).status, 404);
  const [reply] = await waitFor(async () => {
    const r = await replies(home);
    return r.length ? r : null;
  }, 'the reply');
  const size = png.toString('base64').length;
  assert.equal(reply.body, `images: 6 ${Array(6).fill(`image/png:${size}`).join(' ')}`);
});

test("the per-bot proxy relays the runner's state, events, answers and cancel", async (t) => {
  const { home } = await crew(t);
  const state = await api(home, 'GET', '/v1/crews/main/agents/core/state');
  assert.equal(state.status, 200, state.text);
  assert.equal(state.json.name, core);
  const events = await api(home, 'GET', '/v1/crews/main/agents/core/events?limit=1&x=7');
  assert.equal(events.status, 200);
  assert.equal(events.headers['cache-control'], 'no-cache, no-transform');
  assert.equal(events.text.trim().split('\n').length, 1, events.text);
  for (const [body, message] of [
    ['{"jsonrpc":"2.0","id":3,"method":"x"}', 'only a JSON-RPC response can be sent to an agent'],
    ['{"id":3}', 'only a JSON-RPC response can be sent to an agent'],
    ['[1]', 'invalid JSON-RPC response'],
    ['x'.repeat(1 << 20) + 'x', 'request body is too large'],
  ]) {
    const r = await send({ socket: home.socket, method: 'POST', path: '/v1/crews/main/agents/core/exec', body });
    assert.equal(r.status, 400);
    assert.equal(r.json.message, message);
  }
  // An answer to a request the agent never made: the runner takes it and sends nothing on.
  const answer = await api(home, 'POST', '/v1/crews/main/agents/core/exec', { jsonrpc: '2.0', id: 3, result: {} });
  assert.equal(answer.status, 200, answer.text);
  const cancel = await send({ socket: home.socket, method: 'POST', path: '/v1/crews/main/agents/core/turns/cancel' });
  assert.equal(cancel.status, 204, cancel.text);
  const other = await api(home, 'GET', '/v1/crews/main/agents/ghost/state');
  assert.equal(other.status, 400);
  assert.equal(other.json.message, 'agent "ghost" is not in crew "main"');
  assert.equal((await api(home, 'GET', '/v1/crews/nope/agents/core/state')).status, 404);
});

test('with the runner gone the proxy says it is not responding', async (t) => {
  const home = crewHome(t);
  await startBase(home, { t });
  const r = await api(home, 'GET', '/v1/crews/main/agents/core/state');
  assert.equal(r.status, 503);
  assert.match(r.json.message, /^vantrel daemon is not responding: /);
});

async function addBot(home, body) {
  const r = await api(home, 'POST', '/v1/crews/main/agents', body);
  assert.equal(r.status, 201, r.text);
}

test("the coordinator stops a teammate's turn or the teammate itself", async (t) => {
  const { home } = await crew(t);
  await addBot(home, { name: 'dev' });
  const halt = (by, body) => api(home, 'POST', `/v1/crews/main/agents/${by}/halt`, body);
  assert.deepEqual((await halt('core', { bot: 'dev', what: 'bot' })).json, { result: 'dev was already stopped' });
  const refused = await halt('dev', { bot: 'core' });
  assert.equal(refused.status, 403);
  assert.equal(refused.json.message, 'only the coordinator stops another bot');
  const later = await halt('core', { bot: 'dev', what: 'later' });
  assert.equal(later.status, 400);
  assert.equal(later.json.message, 'what is "turn" or "bot", not "later"');

  assert.equal((await post(home, '@hang', 'dev')).status, 202);
  const dev = 'qorv_main_dev';
  await waitFor(async () => (await journal(home, dev)).some((e) => e.payload.params?.state === 'running'), 'the hang');
  assert.deepEqual((await halt('core', { bot: ' dev ', what: 'turn' })).json, {
    result: 'asked dev to stop its current turn; turns already queued for it still run, in order',
  });
  await waitFor(async () => (await ends(home, dev)).length === 1, 'the cancelled turn');
  assert.deepEqual((await halt('core', { bot: 'dev', what: 'bot' })).json, {
    result: 'stopped dev; its conversation is kept, and a message to it starts it again',
  });
  assert.equal((await runnerApi(home, 'GET', `/v1/instances/${dev}/state`)).status, 404);
});

test("a worker's thin answer is asked again on its larger model", async (t) => {
  const { home } = await crew(t);
  await addBot(home, { name: 'dev', escalate: true, heavyModel: 'large' });
  const preface = 'The previous answer was too thin to use:';
  const body = [
    `@unless-starts ${preface} => @say not sure`,
    `@if-starts ${preface} => @say here is the whole answer, in far more than forty characters`,
  ].join('\n');
  assert.equal((await post(home, body, 'dev')).status, 202);
  const dev = 'qorv_main_dev';
  const [first, retry] = await waitFor(async () => {
    const w = await wakes(home, dev);
    return w.length >= 2 ? w : null;
  }, 'the retry');
  assert.equal(first.wake.retry, undefined);
  assert.equal(retry.wake.retry, true);
  assert.notEqual(retry.wake.wake, first.wake.wake);
  assert.deepEqual(retry.wake.messages, first.wake.messages);
  assert.equal(retry.text, `${preface}\nnot sure\n\nAnswer the same request again in full.\n\n${first.text}`);
  // The instance was put on the larger model before the retry was queued.
  const ev = await journal(home, dev);
  const large = ev.findIndex((e) => e.payload.method === 'vantrel/config' && e.payload.params.value === 'large');
  const queued = ev.findIndex((e) => e.payload.params?.turnId === retry.turnId);
  assert.ok(large >= 0 && large < queued, 'the larger model comes first');
  await waitFor(async () => (await ends(home, dev)).length === 2, 'the retry to end');
  assert.deepEqual((await replies(home, 'dev')).map((m) => m.body), ['not sure']);
});
