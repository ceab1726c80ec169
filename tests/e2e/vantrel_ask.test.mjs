// vantrel ask against a daemon whose images run the scripted fake agent.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';
import { startProcess, run, program } from './lib/harness.mjs';
import { runnerHome, startDaemon, vantrel, api, lines, waitFor } from './vantrel_lib.mjs';

test('ask: the answer, and each exit status', async (t) => {
  const home = runnerHome(t);
  await startDaemon(home, t);
  const out = join(home.dir, 'answer.txt');

  const ok = await vantrel(home, ['ask', '--image', 'claude', '-o', out, '@say hello', 'world'], { input: 'piped' });
  assert.equal(ok.status, 0, ok.stderr);
  assert.equal(ok.stdout, 'hello world\n');
  assert.equal(readFileSync(out, 'utf8'), 'hello world');

  const cases = [
    // [words, extra args, status, stderr]
    ['@stop refusal', [], 3, 'vantrel: the agent refused\n'],
    ['@stop max_tokens', [], 4, 'vantrel: the agent stopped at a limit: max_tokens\n'],
    ['@stop cancelled', [], 130, 'vantrel: the turn was cancelled\n'],
    ['@permission', ['--approve', 'deny'], 5, 'vantrel: declined 1 permission request(s); the answer may be incomplete\n'],
    ['@hang', ['--timeout', '1s'], 124, 'vantrel: timed out\n'],
    ['@fail broken', [], 1, 'vantrel: claude: broken\n'],
    ['hi', ['--approve', 'maybe'], 1, 'vantrel: --approve must be deny, auto, or ask\n'],
    ['@say x', ['-o', join(home.dir, 'no', 'a.txt')], 1, `vantrel: open ${join(home.dir, 'no', 'a.txt')}: no such file or directory\n`],
  ];
  for (const [words, extra, status, stderr] of cases) {
    const r = await vantrel(home, ['ask', '--image', 'claude', ...extra, words]);
    assert.equal(r.status, status, `${words}: ${r.stderr}`);
    assert.equal(r.stderr, stderr, words);
  }

  // Every instance of ask was removed afterwards.
  await waitFor(async () => (await api(home, 'GET', '/v1/instances')).json.length === 0, 'the removal of ask instances');
});

test('ask: --approve ask takes the choice typed on the terminal', async (t) => {
  const home = runnerHome(t);
  await startDaemon(home, t);
  const cases = [
    // [typed, status, the agent's answer]
    ['1\n', 0, 'permission: selected allow'],
    [' 2 \n', 0, 'permission: selected reject'],
    ['3\n', 5, 'permission: selected reject'],
    ['one\n', 5, 'permission: selected reject'],
    ['\n', 5, 'permission: selected reject'],
  ];
  for (const [typed, status, answer] of cases) {
    // script gives the command a terminal of its own, and what it reads on standard input is typed there.
    const r = await run('/usr/bin/script', ['-qec', `${program('vantrel')} ask --image claude --approve ask @permission`, '/dev/null'], {
      home,
      cwd: home.work,
      input: typed,
    });
    assert.equal(r.status, status, `${JSON.stringify(typed)}: ${r.stdout}`);
    assert.match(r.stdout, /vantrel: Run a tool\r\n  1\) Allow\r\n  2\) Reject\r\nchoose \[number, empty to decline\]: /, JSON.stringify(typed));
    assert.ok(r.stdout.includes(answer), `${JSON.stringify(typed)}: ${r.stdout}`);
  }
});

test('ask: permission modes, settings, --json and trying the next image', async (t) => {
  const home = runnerHome(t);
  await startDaemon(home, t);

  const auto = await vantrel(home, ['ask', '--image', 'claude', '--approve', 'auto', '@permission']);
  assert.equal(auto.status, 0, auto.stderr);
  assert.equal(auto.stdout, 'permission: selected allow\n');
  // Only reject options: the daemon skips it, ask declines it itself after its wait.
  const skipped = await vantrel(home, ['ask', '--image', 'claude', '--approve', 'auto', '@permission no=reject_once=No']);
  assert.equal(skipped.status, 5, skipped.stderr);
  assert.equal(skipped.stdout, 'permission: selected no\n');

  // Asked on a terminal that cannot be opened (a new session has none): declined.
  const noTty = await run('/usr/bin/setsid', ['-w', program('vantrel'), 'ask', '--image', 'claude', '--approve', 'ask', '@permission'], {
    home,
    cwd: home.work,
  });
  assert.equal(noTty.status, 5, noTty.stderr);
  assert.equal(noTty.stdout, 'permission: selected reject\n');

  const set = await vantrel(home, ['ask', '--image', 'claude', '-m', 'Large', '--mode', 'plan', '--effort', 'nope', '@echo-session']);
  assert.equal(set.status, 0, set.stderr);
  // This agent has configuration options, so the mode goes to it as one, which it refuses:
  // the question is asked all the same.
  assert.equal(
    set.stderr,
    'vantrel: could not set mode on claude: engine returned 400 Bad Request: unknown config option mode\n' +
      'vantrel: claude has no effort "nope"; using its default\n',
  );
  const session = JSON.parse(set.stdout);
  assert.equal(session.config.model, 'large');
  assert.equal(session.modeId, 'default');

  const json = await vantrel(home, ['ask', '--image', 'claude', '--json', '@say x']);
  assert.equal(json.status, 0, json.stderr);
  const events = lines(json.stdout);
  // Only what follows the state read: the turn's queue event comes first.
  assert.equal(events[0].payload.method, 'vantrel/queue');
  events.slice(1).forEach((e, i) => assert.equal(e.sequence, events[i].sequence + 1));
  assert.ok(events.some((e) => e.payload.method === 'vantrel/turn' && e.payload.params.state === 'completed'));

  // Without an explicit image the next one is tried while the first has said nothing.
  const fallback = await vantrel(home, ['ask', '@fail nope'], { env: { VANTREL_IMAGE: 'claude,codex' } });
  assert.equal(fallback.status, 1);
  assert.equal(
    fallback.stderr,
    'vantrel: claude could not answer (nope); trying codex\nvantrel: claude: nope; codex: nope\n',
  );
  const explicit = await vantrel(home, ['ask', '@fail nope'], { env: { VANTREL_IMAGE: 'codex' } });
  assert.equal(explicit.stderr, 'vantrel: codex: nope\n');
  const missing = await vantrel(home, ['ask', 'hi'], { env: { VANTREL_IMAGE: 'gemini' } });
  assert.equal(missing.status, 1);
  assert.match(missing.stderr, /^vantrel: gemini: engine returned 400 Bad Request: unsupported image "gemini"\n$/);

  const kept = await vantrel(home, ['ask', '--image', 'claude', '--keep', '@say kept']);
  assert.equal(kept.status, 0, kept.stderr);
  const list = (await api(home, 'GET', '/v1/instances')).json;
  assert.equal(list.length, 1);
  assert.match(list[0].name, /^ask-/);
});

test('ask: an interrupt cancels the turn and exits 130', async (t) => {
  const home = runnerHome(t);
  await startDaemon(home, t);
  const ask = await startProcess('vantrel', ['ask', '--image', 'claude', '@say started\n@hang'], {
    home,
    cwd: home.work,
    ready: (p) => p.stdout.includes('started'),
  });
  ask.child.kill('SIGINT');
  const end = await ask.exit;
  assert.equal(end.status, 130);
  assert.match(ask.stderr, /vantrel: interrupted\n$/);
  await waitFor(async () => (await api(home, 'GET', '/v1/instances')).json.length === 0, 'the removal');
  await sleep(10);
});
