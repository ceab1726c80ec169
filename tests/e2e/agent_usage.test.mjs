// The plan-limit usage report from the page, against stand-ins of claude and codex.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, writeFileSync, utimesSync, readdirSync, symlinkSync } from 'node:fs';
import { join } from 'node:path';
import { tmpdir } from 'node:os';
import { makeHome, startBase } from './lib/harness.mjs';
import { send } from './lib/request.mjs';
import { agentClis } from '../fakes/agent-clis/setup.mjs';

const horse = '$2b$04$jSlW3W5EAHSB5bhxSjU4AOur4vnDtg7gWRpgTurKy/.SeQXSgqSnC';

async function setup(t, { onPath = true, login = false } = {}) {
  const home = makeHome(t);
  const clis = agentClis(home.dir, { onPath });
  const codexHome = join(home.dir, 'codex');
  const env = { ...clis.env, CODEX_HOME: codexHome, GROK_HOME: join(home.dir, 'grok'), GEMINI_HOME: join(home.dir, 'gem') };
  if (login) {
    const file = join(home.dir, 'config.json');
    writeFileSync(file, JSON.stringify({ username: 'ops', passwordHash: horse }), { mode: 0o600 });
    env.QORV_BASE_CONFIG = file;
  }
  const base = await startBase(home, { t, env });
  const usage = (query = '', headers = {}) => send({ url: base.url, path: `/v1/usage${query}`, headers });
  return { home, base, clis, codexHome, usage };
}

function session(codexHome, rel, lines, mtime) {
  const file = join(codexHome, 'sessions', rel);
  mkdirSync(join(file, '..'), { recursive: true });
  writeFileSync(file, lines.map((l) => (typeof l === 'string' ? l : JSON.stringify(l))).join('\n') + '\n');
  if (mtime) utimesSync(file, mtime, mtime);
}

const report = (timestamp, primary, secondary, plan = 'plus') => ({
  timestamp,
  type: 'event_msg',
  payload: { type: 'token_count', rate_limits: { primary, secondary, plan_type: plan } },
});

test('usage: claude /usage, codex session files, the app-server on a forced refresh, fixed notes', async (t) => {
  const { home, clis, codexHome, usage } = await setup(t);
  clis.script('claude', {
    usage: 'Usage\n\n Current session: 42% used · resets 3pm\nCurrent week (all models): 7% used\nCurrent week (Opus): 1234% used\n',
  });
  session(codexHome, '2026/01/01/rollout-old.jsonl', [report('2026-01-01T10:00:00Z', { used_percent: 50, window_minutes: 300 })], new Date('2026-01-01T10:00:00Z'));
  session(codexHome, '2026/01/02/rollout-new.jsonl', [
    report('2026-01-02T10:00:00Z', { used_percent: 12.5, window_minutes: 300, resets_at: 1767348000 }, { used_percent: 3.2, window_minutes: 10080 }),
    'a line that is not JSON',
    { timestamp: '2026-01-02T11:00:00Z', payload: { rate_limits: null } },
  ]);

  const sock = await send({ socket: home.socket, path: '/v1/usage' });
  assert.deepEqual([sock.status, sock.json], [404, { message: 'not found' }]);

  const r = await usage();
  assert.equal(r.status, 200, r.text);
  assert.deepEqual(Object.keys(r.json), ['antigravity', 'claude', 'codex', 'grok']);
  const { claude, codex, antigravity, grok } = r.json;
  assert.equal(claude.available, true);
  assert.equal(claude.source, 'claude /usage');
  assert.deepEqual(claude.windows, [
    { name: 'Current session', usedPercent: 42, resets: '3pm' },
    { name: 'Current week (all models)', usedPercent: 7 },
  ]);
  assert.deepEqual(codex, {
    available: true,
    plan: 'plus',
    windows: [
      { name: '5 hours', usedPercent: 13, windowMinutes: 300, resetsAt: 1767348000 },
      { name: 'Week', usedPercent: 3, windowMinutes: 10080 },
    ],
    asOf: '2026-01-02T10:00:00Z',
    source: 'Codex session files',
  });
  assert.deepEqual(antigravity, {
    available: false,
    note: "Antigravity shows its limits only in the agy CLI's interactive /usage panel; there is no official way for qorv-base to read them. Not signed in on this computer; sign in under General.",
  });
  assert.equal(grok.available, false);
  assert.ok(grok.note.endsWith('Not signed in on this computer; sign in under General.'));
  const usageCall = clis.calls('claude')[0];
  assert.ok(usageCall.cwd.startsWith(join(tmpdir(), 'qorv-usage-')), usageCall.cwd);
  assert.ok(!readdirSync(tmpdir()).includes(usageCall.cwd.split('/').pop()), 'the folder is gone');

  // A plain request asks claude again only after 300 s; a forced one asks both.
  await usage();
  assert.equal(clis.calls('claude').length, 1);
  assert.equal(clis.calls('codex').length, 0);
  const forced = await usage('?refresh=1');
  assert.equal(clis.calls('claude').length, 2);
  assert.equal(clis.calls('codex').length, 1);
  assert.deepEqual(forced.json.codex.windows, [{ name: '5 hours', usedPercent: 7, windowMinutes: 300, resetsAt: 1700000000 }]);
  assert.equal(forced.json.codex.source, 'codex app-server');
  assert.equal(forced.json.codex.plan, 'plus');
  // Within 30 s a refresh is a plain request; the kept app-server reading, newer, still shows.
  const again = await usage('?refresh=1');
  assert.equal(clis.calls('claude').length, 2);
  assert.equal(clis.calls('codex').length, 1);
  assert.equal(again.json.codex.source, 'codex app-server');
});

test('usage: nothing installed, no sessions, failing app-server notes', async (t) => {
  const { usage } = await setup(t, { onPath: false });
  const plain = await usage();
  assert.deepEqual(plain.json.claude, { available: false, note: 'Claude Code is not installed on this computer.' });
  assert.deepEqual(plain.json.codex, { available: false, note: 'No Codex sessions on this computer yet.' });
  const forced = await usage('?refresh=1');
  assert.deepEqual(forced.json.codex, { available: false, note: 'Codex is not installed on this computer.' });
});

test('usage: the app-server refusing, with and without session files', async (t) => {
  const { clis, usage } = await setup(t);
  clis.script('claude', { usage: 'You are on an API key; ' + 'ü'.repeat(150) + '\n', usageExit: 1 });
  clis.script('codex', { appServer: { error: '  limits are not available  ' } });
  const r = await usage('?refresh=1');
  assert.equal(r.json.claude.available, false);
  assert.ok(Buffer.byteLength(r.json.claude.note) <= 200 && r.json.claude.note.endsWith('ü'), 'cut at a whole character');
  assert.deepEqual(r.json.codex, { available: false, note: 'Codex could not read its limits: limits are not available' });

  // With a session report the failed reading leaves the session files' answer.
  const other = await setup(t);
  session(other.codexHome, 'rollout-x.jsonl', [report('2026-01-02T10:00:00Z', { used_percent: 1, window_minutes: 60 })]);
  other.clis.script('codex', { appServer: { exitBeforeLimits: true } });
  const r2 = await other.usage('?refresh=1');
  assert.equal(r2.json.codex.source, 'Codex session files');
  assert.deepEqual(r2.json.codex.windows, [{ name: '1 hours', usedPercent: 1, windowMinutes: 60 }]);
});

test('usage: session files in a folder reached through a link, with lines longer than a read', async (t) => {
  const { home, codexHome, usage } = await setup(t);
  const real = join(home.dir, 'sessions-real');
  mkdirSync(real);
  mkdirSync(codexHome);
  symlinkSync(real, join(codexHome, 'sessions'));
  const pad = 'x'.repeat(70000);
  session(codexHome, '2026/03/01/rollout-long.jsonl', [
    { timestamp: '2026-03-01T09:00:00Z', pad },
    { ...report('2026-03-01T10:00:00Z', { used_percent: 40, window_minutes: 300 }), pad },
    pad,
  ]);
  const r = await usage();
  assert.equal(r.json.codex.source, 'Codex session files', JSON.stringify(r.json.codex));
  assert.equal(r.json.codex.asOf, '2026-03-01T10:00:00Z');
  assert.deepEqual(r.json.codex.windows, [{ name: '5 hours', usedPercent: 40, windowMinutes: 300 }]);
});

test('usage: behind a login it needs a signed-in caller', async (t) => {
  const { base, usage } = await setup(t, { login: true });
  const anon = await usage('', { Accept: 'application/json' });
  assert.equal(anon.status, 401);
  const signIn = await send({
    url: base.url,
    method: 'POST',
    path: '/v1/login',
    headers: { 'Content-Type': 'application/json' },
    body: JSON.stringify({ username: 'ops', password: 'correct horse' }),
  });
  const cookie = signIn.headers['set-cookie'][0].split(';')[0];
  const r = await usage('', { Cookie: cookie });
  assert.equal(r.status, 200, r.text);
});
