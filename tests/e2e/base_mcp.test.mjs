// qorv-base mcp, the bots' tool server, driven by the official MCP client against a running base.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { describe, test } from 'node:test';

import { connect } from '../mcp-client/client.mjs';
import { awaitPage, baseBin, freePort, request, run, start, startRunner, tempHome, until } from './daemon_harness.mjs';
import { fakeAgent } from './vantrel_lib.mjs';

// A base on a fresh home; with runner, also a runner whose agents are the scripted fake agent.
async function runningBase(t, { runner = false } = {}) {
  const h = tempHome();
  if (runner) {
    const cmd = JSON.stringify([process.execPath, fakeAgent]);
    Object.assign(h.env, {
      VANTREL_IMAGE_CLAUDE_COMMAND: cmd,
      VANTREL_IMAGE_CODEX_COMMAND: cmd,
      FAKE_ACP_STATE_DIR: `${h.dir}/agent`,
    });
    startRunner(t, h);
  }
  const d = start(['--http', `127.0.0.1:${await freePort()}`], h.env);
  t.after(d.stop);
  await awaitPage(h, d);
  if (runner) await until(async () => (await run(['status'], h.env)).stdout.includes('vantrel: ok'), { what: 'the runner' });
  return h;
}

async function toolServer(t, h, agent, crew = 'main') {
  const s = await connect({
    command: baseBin,
    args: ['mcp'],
    env: { ...h.env, QORV_BASE_CREW: crew, QORV_BASE_AGENT: agent },
  });
  t.after(() => s.client.close());
  return s.client;
}

// The text of a tool result, and whether it is an error.
async function call(client, name, args = {}) {
  const r = await client.callTool({ name, arguments: args });
  assert.equal(r.content.length, 1);
  assert.equal(r.content[0].type, 'text');
  return { text: r.content[0].text, isError: r.isError };
}

// Runs qorv-base mcp on raw input: { code, stdout, stderr }.
function rawServer(env, input) {
  return new Promise((resolve, reject) => {
    const p = spawn(baseBin, ['mcp'], { env, stdio: ['pipe', 'pipe', 'pipe'] });
    let stdout = '', stderr = '';
    p.stdout.on('data', (d) => (stdout += d));
    p.stderr.on('data', (d) => (stderr += d));
    p.on('error', reject);
    p.on('close', (code) => resolve({ code, stdout, stderr }));
    p.stdin.on('error', () => {}); // a server that stops at bad input before reading the rest
    p.stdin.end(input);
  });
}

async function crewEngineRuns(h) {
  const r = await request({ socketPath: h.socket, path: '/v1/crews/main/agents' });
  const m = await request({ socketPath: h.socket, path: '/v1/crews/main/messages' });
  return r.status === 200 && m.status !== 503;
}

describe('qorv-base mcp', () => {
  test('the handshake, ping and the tools for all bots', async (t) => {
    const h = await runningBase(t);
    const client = await toolServer(t, h, 'core');
    assert.deepEqual(client.getServerVersion(), { name: 'qorv-base', version: '0.1.0' });
    assert.deepEqual(client.getServerCapabilities(), { tools: { listChanged: false } });
    await client.ping();
    const { tools } = await client.listTools();
    assert.ok(tools.length >= 12, `${tools.length} tools`);
    assert.deepEqual(tools.slice(0, 12).map((x) => x.name), [
      'qorv_base_list_bots', 'qorv_base_previous_session', 'qorv_base_set_status', 'qorv_base_send',
      'qorv_base_remember', 'qorv_base_recall', 'qorv_base_learn', 'qorv_base_forget',
      'qorv_base_login_request', 'qorv_base_secrets_list', 'qorv_base_fill_login', 'qorv_base_recall_memory',
    ]);
    const send = tools.find((x) => x.name === 'qorv_base_send');
    assert.deepEqual(send.inputSchema.required, ['to', 'body']);
    assert.equal(send.inputSchema.properties.mode.type, 'string');
    const r = await call(client, 'qorv_base_no_such_tool');
    assert.deepEqual(r, { text: 'unknown tool "qorv_base_no_such_tool"', isError: true });
  });

  test('without the bot\'s names every call says what is missing', async (t) => {
    const h = await runningBase(t);
    const client = await toolServer(t, h, '');
    const { tools } = await client.listTools();
    assert.equal(tools.length, 12);
    const r = await call(client, 'qorv_base_list_bots');
    assert.deepEqual(r, {
      text: 'qorv-base mcp is missing QORV_BASE_HOST, QORV_BASE_CREW, or QORV_BASE_AGENT',
      isError: true,
    });
  });

  test('both framings on real pipes, answered in kind; nothing else on standard output', async (t) => {
    const h = tempHome();
    const ping = '{"jsonrpc":"2.0","id":1,"method":"ping"}';
    const input =
      `\n${ping}\n` +
      `Content-Length: ${ping.length}\r\n\r\n${ping}` +
      '{"jsonrpc":"2.0","method":"notifications/initialized"}\n' +
      '{"jsonrpc":"2.0","id":"x","method":"initialize"}';
    const r = await rawServer(h.env, input);
    assert.equal(r.code, 0, r.stderr);
    const one = '{"id":1,"jsonrpc":"2.0","result":{}}';
    const init =
      '{"id":"x","jsonrpc":"2.0","result":{"capabilities":{"tools":{"listChanged":false}},' +
      '"protocolVersion":"2024-11-05","serverInfo":{"name":"qorv-base","version":"0.1.0"}}}';
    assert.equal(r.stdout, `${one}\nContent-Length: ${one.length}\r\n\r\n${one}${init}\n`);
    assert.equal(r.stderr, '');

    const bad = await rawServer(h.env, `${ping}\nContent-Length: abc\r\n\r\n{}`);
    assert.equal(bad.code, 1);
    assert.equal(bad.stdout, `${one}\n`);
    assert.equal(bad.stderr, 'qorv-base: bad content-length "abc"\n');

    const noHost = await rawServer({ ...h.env, QORV_BASE_HOST: '' }, ping);
    assert.equal(noHost.code, 1);
    assert.equal(noHost.stdout, '');
    assert.equal(noHost.stderr, 'qorv-base: empty endpoint\n');
  });

  test('the crew tools end to end: roles, messages, notes and facts', async (t) => {
    const h = await runningBase(t, { runner: true });
    assert.ok(await crewEngineRuns(h), 'the crew engine answers');
    const core = await toolServer(t, h, 'core');
    const coreTools = (await core.listTools()).tools.map((x) => x.name);
    // The coordinator sees its sixteen more, and the Slack tools even without a grant.
    assert.equal(coreTools.length, 12 + 16 + 9);
    assert.equal(coreTools[12], 'qorv_base_add_bot');

    const added = await call(core, 'qorv_base_add_bot', { id: ' helper ', instructions: 'Helps core.', displayName: 'Helper' });
    assert.deepEqual(added, { text: 'added helper. Message it with qorv_base_send to start it.', isError: false });
    const listed = await call(core, 'qorv_base_list_bots');
    assert.equal(listed.isError, false, listed.text);
    assert.match(listed.text, /"helper"/);

    const helper = await toolServer(t, h, 'helper');
    assert.equal((await helper.listTools()).tools.length, 12);
    const refused = await call(helper, 'qorv_base_add_bot', { id: 'x', instructions: 'y' });
    assert.deepEqual(refused, { text: 'qorv_base_add_bot is for the coordinator only', isError: true });

    const sent = await call(helper, 'qorv_base_send', { to: 'core', body: 'the parser is done' });
    assert.deepEqual(sent, { text: 'delivered to core', isError: false });
    const stored = await until(async () => {
      const r = await request({ socketPath: h.socket, path: '/v1/crews/main/messages' });
      const list = JSON.parse(r.body).messages ?? JSON.parse(r.body);
      return Array.isArray(list) && list.find((m) => m.from === 'helper' && m.body === 'the parser is done');
    }, { what: 'the stored message' });
    assert.equal(stored.to, 'core');
    const badMode = await call(helper, 'qorv_base_send', { to: 'core', body: 'x', mode: 'later' });
    assert.deepEqual(badMode, { text: 'mode is queue or interrupt, not "later"', isError: true });

    assert.deepEqual(await call(helper, 'qorv_base_remember', { key: 'plan', body: 'ship on friday' }), {
      text: 'remembered plan',
      isError: false,
    });
    const note = await call(core, 'qorv_base_recall', { key: 'plan' });
    assert.equal(note.isError, false, note.text);
    assert.match(note.text, /ship on friday/);

    assert.deepEqual(await call(helper, 'qorv_base_learn', { type: 'preference', text: 'core likes short replies' }), {
      text: 'learned core likes short replies',
      isError: false,
    });
    const facts = await call(helper, 'qorv_base_recall_memory', { query: 'short replies' });
    assert.equal(facts.isError, false, facts.text);
    assert.match(facts.text, /core likes short replies/);
    // Facts are the bot's own.
    const others = await call(core, 'qorv_base_recall_memory', { query: 'short replies' });
    assert.doesNotMatch(others.text, /core likes short replies/);

    const status = await call(helper, 'qorv_base_set_status', { status: 'reviewing' });
    assert.deepEqual(status, { text: 'status set', isError: false });
    assert.deepEqual(await call(core, 'qorv_base_archive_bot', { id: 'core' }), {
      text: 'you cannot archive yourself',
      isError: true,
    });
    const archived = await call(core, 'qorv_base_archive_bot', { id: 'helper' });
    assert.deepEqual(archived, { text: 'archived helper. The operator can restore it in Settings.', isError: false });
  });
});
