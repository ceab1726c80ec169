// Session resets and the coordinator's self-service with both daemons and the fake agent.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { startBase, startRunner } from './lib/harness.mjs';
import { baseApi } from './lib/request.mjs';
import { runnerHome, waitFor } from './vantrel_lib.mjs';
import { agentClis } from '../fakes/agent-clis/setup.mjs';

const api = baseApi;

async function coreView(home) {
  const r = await api(home, 'GET', '/v1/crews/main/agents');
  return r.json.agents.find((a) => a.name === 'core');
}

test('an operator reset saves the session, starts afresh and can be read back', async (t) => {
  const home = runnerHome(t);
  const clis = agentClis(home.dir);
  await startRunner(home, { t, args: ['--state', home.state] });
  await startBase(home, { t, env: clis.env });
  const before = await waitFor(async () => (await coreView(home))?.sessionId, 'the coordinator running', 60_000);
  const sent = await api(home, 'POST', '/v1/crews/main/messages', { from: 'operator', to: 'core', body: 'hello there\n@say hi operator' });
  assert.equal(sent.status, 202, sent.text);
  await waitFor(async () => {
    const r = await api(home, 'GET', '/v1/crews/main/messages');
    return r.json.find((m) => m.from === 'core' && m.to === 'operator');
  }, 'the reply', 60_000);

  const reset = await api(home, 'POST', '/v1/crews/main/agents/core/reset');
  assert.deepEqual([reset.status, reset.json], [202, { resetting: true }]);
  // On a slow machine the fake agent's quick save turn can end the reset before this request,
  // while the bot is not back yet: that refusal is the other one.
  const again = await api(home, 'POST', '/v1/crews/main/agents/core/reset');
  assert.equal(again.status, 400, again.text);
  assert.ok(['core is already being reset', 'core is not running, so there is no session to reset'].includes(again.json.message), again.text);
  await waitFor(async () => {
    const v = await coreView(home);
    return v && !v.resetting && v.running && v.sessionId && v.sessionId !== before;
  }, 'a fresh session', 60_000);
  const prev = await api(home, 'GET', '/v1/crews/main/agents/core/sessions/previous?back=0');
  assert.equal(prev.status, 200, prev.text);
  assert.equal(prev.json.back, 0);
  assert.equal(prev.json.offset, 0);
  const kinds = prev.json.lines.map((l) => l.kind);
  assert.ok(prev.json.lines.some((l) => l.kind === 'agent' && l.text === 'hi operator'), JSON.stringify(prev.json.lines));
  const asked = prev.json.lines.find((l) => l.kind === 'operator');
  assert.deepEqual([asked.from, asked.to, asked.text], ['operator', 'core', 'hello there\n@say hi operator']);
  assert.ok(asked.at);
  assert.ok(!prev.json.lines.some((l) => l.text.includes('about to reset your session')), 'the save turn leaves no trace');
  const n = prev.json.lines.map((l) => l.n);
  assert.deepEqual(n, [...n].sort((a, b) => b - a), 'newest first');
  const bad = await api(home, 'GET', '/v1/crews/main/agents/core/sessions/previous?back=1&limit=-1');
  assert.deepEqual([bad.status, bad.json], [400, { message: 'limit must be a number of zero or more' }]);
  const none = await api(home, 'GET', '/v1/crews/main/agents/core/sessions/previous?back=2');
  assert.deepEqual([none.status, none.json], [400, { message: 'no reset session 2 back for core' }]);

  // The coordinator's self route: only it, and only the three actions.
  assert.equal((await api(home, 'POST', '/v1/crews/main/agents', { name: 'dev' })).status, 201);
  const worker = await api(home, 'POST', '/v1/crews/main/agents/dev/self/reset');
  assert.deepEqual([worker.status, worker.json], [403, { message: 'only the coordinator changes itself this way' }]);
  const unknown = await api(home, 'POST', '/v1/crews/main/agents/core/self/fly');
  assert.deepEqual([unknown.status, unknown.json], [404, { message: 'action is reset, agent, or model' }]);
  const models = await api(home, 'POST', '/v1/crews/main/agents/core/self/model', {});
  assert.equal(models.status, 200, models.text);
  assert.ok(models.json.result.startsWith('You run on claude.\n'), models.json.result);
  const same = await api(home, 'POST', '/v1/crews/main/agents/core/self/agent', { agent: ' Claude ' });
  assert.deepEqual([same.status, same.json], [400, { message: 'you already run on claude' }]);
  // An agent that is not signed in on this computer is refused before any switch.
  clis.script('claude', { status: { loggedIn: false } });
  clis.script('codex', { status: { out: 'Not logged in\n', exit: 1 } });
  for (const [agent, name] of [['claude', 'Claude Code'], ['CODEX', 'Codex']]) {
    const r = await api(home, 'POST', '/v1/crews/main/agents/core/self/agent', { agent });
    const message = `${name} is not installed or not signed in on this computer; the operator signs it in from Settings first`;
    assert.deepEqual([r.status, r.json], [409, { message }]);
  }
  const badJSON = await api(home, 'POST', '/v1/crews/main/agents/core/self/model', { colour: 'red' });
  assert.deepEqual([badJSON.status, badJSON.json], [400, { message: 'invalid JSON' }]);
});
