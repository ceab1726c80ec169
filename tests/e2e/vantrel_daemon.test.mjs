// The runner daemon through its command line and its HTTP API, with the scripted fake agent.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync, writeFileSync } from 'node:fs';
import { run } from './lib/harness.mjs';
import {
  runnerHome, startDaemon, vantrel, api, lines, follow, create, prompt, waitFor, journal, turnEnd, said,
} from './vantrel_lib.mjs';

test('command line without a daemon: usage, version and usage errors', async (t) => {
  const home = runnerHome(t);
  const usage =
    'usage: vantrel COMMAND [OPTIONS]\n' +
    'commands: daemon, ask, run, ps, sessions, exec, logs, stop, resume, load, version\n' +
    'endpoint: --host, then VANTREL_HOST, then the platform default\n\n';
  const none = await vantrel(home, []);
  assert.equal(none.status, 1);
  assert.equal(none.stderr, usage + 'vantrel: flag: help requested\n');

  const version = await vantrel(home, ['version', 'extra']);
  assert.equal(version.status, 0);
  assert.match(version.stdout, /^vantrel version [0-9a-f]{7}\n$/);

  const cases = [
    [['nope'], usage + 'vantrel: unknown command "nope"\n'],
    [['stop', 'a', '--host', 'x'], 'vantrel: usage: vantrel stop NAME\n'],
    [['logs'], 'vantrel: usage: vantrel logs [--tail N] [--follow] NAME\n'],
    [['exec', 'a'], 'vantrel: usage: vantrel exec NAME JSON\n'],
    [['load', 'claude'], 'vantrel: --name is required\n'],
    [['resume', '--name', 'x', 'claude'], 'vantrel: --session is required\n'],
    [['run', '--name', 'x'], 'vantrel: usage: vantrel run --name NAME --cwd PATH [--mcp JSON] IMAGE\n'],
    [['load', 'a', 'b'], 'vantrel: usage: vantrel load --name NAME --cwd PATH --session ID [--mcp JSON] IMAGE\n'],
    [['run', '--name', 'x', '--mcp', '{}', 'claude'], /^vantrel: --mcp must be a JSON array of server objects: /],
    [['exec', 'a', '[1]'], /^vantrel: invalid JSON object: /],
  ];
  for (const [args, want] of cases) {
    const r = await vantrel(home, args);
    assert.equal(r.status, 1, args.join(' '));
    if (want instanceof RegExp) assert.match(r.stderr, want, args.join(' '));
    else assert.equal(r.stderr, want, args.join(' '));
  }
  const help = await vantrel(home, ['ps', '-h']);
  assert.equal(help.status, 1);
  assert.match(help.stderr, /-json\n\s+print JSON\n[\s\S]*vantrel: flag: help requested\n$/);
});

test('a second daemon, bad endpoints and bad requests', async (t) => {
  const home = runnerHome(t);
  await startDaemon(home, t);
  const second = await vantrel(home, ['daemon', '--state', home.state]);
  assert.equal(second.status, 1);
  assert.equal(second.stderr, `vantrel: vantrel daemon is already listening on unix://${home.runnerSocket}\n`);
  for (const [host, want] of [
    ['http://127.0.0.1:1', 'vantrel: unsupported endpoint "http://127.0.0.1:1"\n'],
    ['tcp://0.0.0.0:0', /not a loopback address/],
  ]) {
    const r = await vantrel(home, ['daemon', '--host', host]);
    assert.equal(r.status, 1);
    if (want instanceof RegExp) assert.match(r.stderr, want);
    else assert.equal(r.stderr, want);
  }

  const ping = await api(home, 'GET', '/v1/_ping');
  assert.equal(ping.status, 200);
  assert.equal(ping.body, 'OK');
  await create(home, 'one');
  const bad = [
    ['POST', '/v1/instances', '{not json', 400, null],
    ['POST', '/v1/instances', '', 400, null],
    ['POST', '/v1/instances', { name: 3 }, 400, null],
    ['POST', '/v1/instances', { name: 'one', image: 'claude', cwd: home.work }, 409, 'instance "one" already exists'],
    ['POST', '/v1/instances', { name: 'x', image: 'gemini', cwd: home.work }, 400, null],
    ['POST', '/v1/instances', { name: 'x', image: 'claude', cwd: 'rel' }, 400, 'cwd must be absolute'],
    ['POST', '/v1/instances/load', { name: 'x', image: 'claude', cwd: home.work }, 400, 'sessionId is required'],
    ['POST', '/v1/instances/ghost/stop', undefined, 404, 'instance "ghost" not found'],
    ['GET', '/v1/instances/ghost/state', undefined, 404, 'instance "ghost" not found'],
    ['GET', '/v1/instances/ghost/events', undefined, 404, 'instance "ghost" not found'],
    ['POST', '/v1/instances/one/turns', { params: [1] }, 400, 'params must be a JSON object'],
    ['POST', '/v1/instances/one/turns', { params: {}, interrupt: 'yes' }, 400, null],
    ['POST', '/v1/instances/one/auto-approve', { enabled: 1 }, 400, null],
    ['POST', '/v1/instances/one/config', { value: 1 }, 400, 'configId is required'],
    ['POST', '/v1/instances/one/exec', '[]', 400, null],
    ['POST', '/v1/instances/one/exec', { method: 5 }, 400, 'method must be a string'],
  ];
  for (const [method, path, body, status, message] of bad) {
    const r = await api(home, method, path, body);
    assert.equal(r.status, status, `${method} ${path} ${JSON.stringify(body)}: ${r.body}`);
    assert.equal(r.headers['content-type'], 'application/json');
    assert.equal(typeof r.json.message, 'string');
    if (message) assert.equal(r.json.message, message);
  }
  assert.equal((await api(home, 'GET', '/v1/nowhere')).status, 404);
  assert.equal((await api(home, 'DELETE', '/v1/instances')).status, 405);

  const stopGhost = await vantrel(home, ['stop', 'ghost']);
  assert.equal(stopGhost.stderr, 'vantrel: engine returned 404 Not Found: instance "ghost" not found\n');
});

test('run, ps, exec, logs and stop through the command line', async (t) => {
  const home = runnerHome(t);
  await startDaemon(home, t);
  const created = await vantrel(home, ['run', '--name', 'cli', 'claude']);
  assert.equal(created.status, 0, created.stderr);
  const inst = JSON.parse(created.stdout);
  assert.match(created.stdout, /^\{\n  "name": "cli",\n  "image": "claude",\n/);
  assert.equal(inst.cwd, home.work);
  assert.equal(inst.state, 'running');

  const ps = await vantrel(home, ['ps']);
  assert.equal(ps.stdout, `NAME\tIMAGE\tSESSION ID\tSTATUS\tCWD\ncli\tclaude\t${inst.sessionId}\trunning\t${home.work}\n`);
  const psJSON = JSON.parse((await vantrel(home, ['ps', '--json'])).stdout);
  assert.deepEqual(psJSON.map((i) => i.name), ['cli']);

  // A raw request to the agent: the stream carries its reply for the instance.
  const exec = await vantrel(home, ['exec', 'cli', '{"method":"session/set_mode","params":{"modeId":"plan"}}']);
  assert.equal(exec.status, 0, exec.stderr);
  const execLines = lines(exec.stdout);
  assert.ok(execLines.every((l) => l.instance === 'cli'));
  assert.ok(execLines.some((l) => l.payload.result !== undefined && l.payload.id !== undefined));
  const refused = await vantrel(home, ['exec', 'cli', '{"method":"session/set_mode","params":{"modeId":"zzz"}}']);
  assert.equal(refused.status, 0);
  assert.ok(lines(refused.stdout).some((l) => l.payload.error));

  await prompt(home, 'cli', '@say first answer');
  await turnEnd(home, 'cli');
  const logs = await vantrel(home, ['logs', 'cli']);
  assert.equal(logs.status, 0, logs.stderr);
  assert.match(said(lines(logs.stdout).map((l) => ({ payload: l.payload }))), /first answer/);
  const tail0 = await vantrel(home, ['logs', '--tail', '0', 'cli']);
  assert.equal(tail0.stdout, '');

  // logs --follow replays, then carries the live agent until the instance goes.
  const { startProcess } = await import('./lib/harness.mjs');
  const tailing = await startProcess('vantrel', ['logs', '-f', '--tail', '1', 'cli'], {
    home,
    cwd: home.work,
    ready: (p) => p.stdout.includes('\n'),
  });
  assert.equal(lines(tailing.stdout).length, 1);
  // The live subscription starts after the replay has been written, so say it until it shows.
  let tries = 0;
  await waitFor(async () => {
    if (tailing.stdout.includes('live words')) return true;
    if (tries++ % 10 === 0) await prompt(home, 'cli', '@say live words');
    return false;
  }, 'the live message in logs -f');

  const stop = await vantrel(home, ['stop', 'cli']);
  assert.equal(stop.status, 0, stop.stderr);
  assert.equal(stop.stdout, '');
  assert.deepEqual(JSON.parse((await vantrel(home, ['ps', '--json'])).stdout), []);
  assert.equal(JSON.parse(readFileSync(home.state, 'utf8')).instances, null);
  assert.equal((await tailing.exit).status, 0, tailing.stderr);
});

test('turns and the events stream: paging, follow, keep-alive framing and the end at stop', async (t) => {
  const home = runnerHome(t);
  await startDaemon(home, t);
  await create(home, 'ev');
  const live = follow(home, '/v1/instances/ev/events?follow=true');
  const first = await prompt(home, 'ev', '@say one\n@say two');
  assert.equal(first.status, 202);
  assert.equal(first.json.name, 'ev');
  const end = await turnEnd(home, 'ev');
  assert.equal(end.state, 'completed');
  assert.equal(end.message, '');
  assert.equal(end.stopReason, 'end_turn');

  const all = await journal(home, 'ev');
  assert.ok(all.length >= 5);
  all.forEach((e, i) => assert.equal(e.sequence, i + 1));
  const last = all.at(-1).sequence;
  // Paging: events below `before`, the last `limit` of them.
  const page = await journal(home, 'ev', `?before=${last}&limit=2`);
  assert.deepEqual(page.map((e) => e.sequence), [last - 2, last - 1]);
  assert.deepEqual((await journal(home, 'ev', `?since=${last}`)), []);
  assert.equal((await journal(home, 'ev', '?limit=zzz')).length, all.length);
  const fromTwo = await journal(home, 'ev', '?since=2');
  assert.equal(fromTwo[0].sequence, 3);

  await waitFor(() => live.events.length >= all.length, 'the follower to catch up');
  assert.deepEqual(live.events.map((e) => e.sequence), all.map((e) => e.sequence));
  assert.equal(said(live.events), 'onetwo');

  // Cancel with an empty body, then stop: the follower's stream ends.
  await prompt(home, 'ev', '@hang');
  await waitFor(async () => (await api(home, 'GET', '/v1/instances/ev/state')).json.turn === 'running', 'a running turn');
  const cancel = await api(home, 'POST', '/v1/instances/ev/turns/cancel');
  assert.equal(cancel.status, 204);
  await waitFor(async () => {
    const ends = (await journal(home, 'ev')).filter((e) => e.payload.method === 'vantrel/turn' && e.payload.params.state === 'completed');
    return ends.length === 2 && ends[1].payload.params.stopReason === 'cancelled';
  }, 'the cancelled turn');
  assert.equal((await api(home, 'POST', '/v1/instances/ev/stop')).status, 204);
  await live.done;
  assert.ok(live.ended);
});

test('permission requests answered by a client and by auto-approve', async (t) => {
  const home = runnerHome(t);
  await startDaemon(home, t);
  await create(home, 'perm');
  await prompt(home, 'perm', '@permission');
  const pending = await waitFor(async () => {
    const s = (await api(home, 'GET', '/v1/instances/perm/state')).json;
    return s.pendingRequests.length === 1 && s.pendingRequests[0];
  }, 'a pending permission request');
  const answer = { id: pending.payload.id, result: { outcome: { outcome: 'selected', optionId: 'reject' } } };
  const r = await api(home, 'POST', '/v1/instances/perm/exec', answer);
  assert.equal(r.status, 200);
  assert.equal(r.headers['content-type'], 'application/x-ndjson');
  await turnEnd(home, 'perm');
  assert.match(said(await journal(home, 'perm')), /permission: selected reject/);
  // An answer for a request that is not pending is fine and ends at once.
  const again = await api(home, 'POST', '/v1/instances/perm/exec', answer);
  assert.equal(again.status, 200);
  assert.equal(again.body, '');

  await create(home, 'auto');
  const on = await api(home, 'POST', '/v1/instances/auto/auto-approve', { enabled: true });
  assert.equal(on.json.autoApprove, true);
  await prompt(home, 'auto', '@permission');
  await turnEnd(home, 'auto');
  const events = await journal(home, 'auto');
  assert.match(said(events), /permission: selected allow/);
  assert.ok(events.some((e) => e.payload.method === 'vantrel/auto-approve' && e.payload.params.state === 'approved'));
});

test('a restart brings instances back with session/load, keeps queues, auto-approve and failed restores', async (t) => {
  const home = runnerHome(t);
  let daemon = await startDaemon(home);
  t.after(() => daemon.stop('SIGINT'));
  const kept = await create(home, 'kept');
  await api(home, 'POST', '/v1/instances/kept/auto-approve', { enabled: true });
  await prompt(home, 'kept', '@say remembered');
  await turnEnd(home, 'kept');
  await prompt(home, 'kept', '@hang');
  // The hanging turn must be running, out of the queue, when the daemon stops: queued, it
  // would run first after the restart and hold up the one behind it.
  await waitFor(async () => (await api(home, 'GET', '/v1/instances/kept/state')).json.turn === 'running', 'the running turn');
  await prompt(home, 'kept', '@permission\n@say after restart');
  assert.equal((await daemon.stop('SIGINT')).status, 0);

  // One more instance that cannot come back: its session is unknown to the agent.
  const state = JSON.parse(readFileSync(home.state, 'utf8'));
  assert.equal(state.instances.length, 1);
  assert.equal(state.instances[0].queue.length, 1);
  state.instances.push({ name: 'lost', image: 'claude', sessionId: 'sess-none', cwd: home.work, pid: 1 });
  writeFileSync(home.state, JSON.stringify(state));

  daemon = await startDaemon(home);
  const list = (await api(home, 'GET', '/v1/instances')).json;
  assert.deepEqual(list.map((i) => i.name), ['kept']);
  assert.equal(list[0].sessionId, kept.sessionId);
  // The replay of the session opens the new journal; the queued turn runs, auto-approved.
  await waitFor(async () => said(await journal(home, 'kept')).includes('after restart'), 'the restored turn');
  const events = await journal(home, 'kept');
  assert.match(said(events), /^remembered/);
  assert.match(said(events), /permission: selected allow/);
  assert.ok(daemon.stderr.includes('lost'), daemon.stderr);
  const names = JSON.parse(readFileSync(home.state, 'utf8')).instances.map((i) => i.name).sort();
  assert.deepEqual(names, ['kept', 'lost']);

  // A state file that does not decode stops the start and stays in place.
  assert.equal((await daemon.stop('SIGINT')).status, 0);
  writeFileSync(home.state, '{broken');
  const broken = await vantrel(home, ['daemon', '--state', home.state]);
  assert.equal(broken.status, 1);
  assert.equal(readFileSync(home.state, 'utf8'), '{broken');
});

test('auto-remove stops a temporary instance once its turn is done', async (t) => {
  const home = runnerHome(t);
  await startDaemon(home, t);
  await create(home, 'temp', { autoRemove: true });
  await create(home, 'plain');
  const live = follow(home, '/v1/instances/temp/events?follow=true');
  // Subscribed before the turn, or the instance could be gone before the stream asks for it.
  await live.subscribed;
  assert.equal(live.status, 200);
  await prompt(home, 'temp', '@say done');
  await prompt(home, 'plain', '@say done');
  await live.done;
  const removal = live.events.find((e) => e.payload.method === 'vantrel/auto-remove');
  assert.deepEqual(removal.payload.params, { reason: 'finished' });
  await waitFor(async () => (await api(home, 'GET', '/v1/instances')).json.length === 1, 'the removal');
  await turnEnd(home, 'plain');
  assert.deepEqual((await api(home, 'GET', '/v1/instances')).json.map((i) => i.name), ['plain']);
});

test('sessions lists the agents\' history files', async (t) => {
  const home = runnerHome(t);
  const { mkdirSync, utimesSync } = await import('node:fs');
  const project = `${home.env.CLAUDE_CONFIG_DIR}/projects${home.work}`;
  mkdirSync(project, { recursive: true });
  const claudeLine = (id, cwd, text) =>
    JSON.stringify({ type: 'user', sessionId: id, cwd, timestamp: '2026-01-01T08:00:00Z', message: { content: text } }) + '\n';
  writeFileSync(`${project}/c1.jsonl`, claudeLine('c1', home.work, '  fix   the\n build '));
  writeFileSync(`${project}/c2.jsonl`, claudeLine('c2', '/elsewhere', 'other folder'));
  const rollouts = `${home.env.CODEX_HOME}/sessions/2026/01`;
  mkdirSync(rollouts, { recursive: true });
  writeFileSync(
    `${rollouts}/rollout-1.jsonl`,
    JSON.stringify({ type: 'session_meta', payload: { id: 'x1', cwd: home.work, timestamp: '2026-01-01T07:00:00Z' } }) + '\n' +
      JSON.stringify({ type: 'event_msg', payload: { type: 'user_message', message: 'codex task' } }) + '\n',
  );
  utimesSync(`${project}/c1.jsonl`, new Date('2026-01-01T10:00:00Z'), new Date('2026-01-01T10:00:00Z'));
  utimesSync(`${rollouts}/rollout-1.jsonl`, new Date('2026-01-01T11:00:00Z'), new Date('2026-01-01T11:00:00Z'));
  await startDaemon(home, t, { VANTREL_IMAGE_OPENCODE_COMMAND: home.env.VANTREL_IMAGE_CLAUDE_COMMAND });

  const table = await vantrel(home, ['sessions'], { env: { TZ: 'UTC' } });
  assert.equal(table.status, 0, table.stderr);
  assert.equal(
    table.stdout,
    'SESSION ID\tIMAGE\tUPDATED\tCWD\tTITLE\n' +
      `x1\tcodex\t2026-01-01T11:00:00Z\t${home.work}\tcodex task\n` +
      `c1\tclaude\t2026-01-01T10:00:00Z\t${home.work}\tfix the build\n`,
  );
  const all = JSON.parse((await vantrel(home, ['sessions', '--all', '--image', 'claude', '--json'])).stdout);
  assert.deepEqual(all.map((s) => s.sessionId).sort(), ['c1', 'c2']);
  assert.equal(all.find((s) => s.sessionId === 'c1').createdAt, '2026-01-01T08:00:00Z');
  const one = JSON.parse((await vantrel(home, ['sessions', '--limit', '1', '--json'])).stdout);
  assert.equal(one.length, 1);
  const refused = await vantrel(home, ['sessions', '--all', '--image', 'opencode']);
  assert.equal(refused.stderr, 'vantrel: engine returned 400 Bad Request: listing opencode sessions needs a cwd\n');
  // An image that is asked through session/list: a temporary agent answers for the folder.
  const made = await api(home, 'POST', '/v1/instances', { name: 'oc', image: 'opencode', cwd: home.work });
  assert.equal(made.status, 201, made.body);
  await prompt(home, 'oc', 'first words @say hi');
  await turnEnd(home, 'oc');
  const asked = JSON.parse((await vantrel(home, ['sessions', '--image', 'opencode', '--json'])).stdout);
  assert.deepEqual(
    asked.map((s) => [s.sessionId, s.image, s.cwd, s.title, s.loadSession]),
    [[made.json.sessionId, 'opencode', home.work, 'first words @say hi', true]],
  );
  const unknown = await vantrel(home, ['sessions', '--image', 'gemini']);
  assert.equal(unknown.stderr, 'vantrel: engine returned 400 Bad Request: image "gemini" has no session history vantrel can read\n');
});

test('load streams the replay and then the instance record', async (t) => {
  const home = runnerHome(t);
  await startDaemon(home, t);
  const first = await create(home, 'orig');
  await prompt(home, 'orig', '@say kept text');
  await turnEnd(home, 'orig');
  const load = await vantrel(home, ['load', '--name', 'copy', '--session', first.sessionId, 'claude']);
  assert.equal(load.status, 0, load.stderr);
  const out = lines(load.stdout);
  assert.match(said(out), /kept text/);
  const lastLine = out.at(-1);
  assert.equal(lastLine.payload.method, 'vantrel/instance');
  assert.equal(lastLine.payload.params.name, 'copy');
  assert.equal(lastLine.payload.params.sessionId, first.sessionId);
  assert.equal(lastLine.payload.jsonrpc, undefined);
  const resume = await vantrel(home, ['resume', '--name', 'again', '--session', first.sessionId, 'claude']);
  assert.equal(JSON.parse(resume.stdout).sessionId, first.sessionId);
  const gone = await run('vantrel', ['load', '--name', 'x', '--session', 'sess-none', 'claude'], { home, cwd: home.work });
  assert.equal(gone.status, 1);
  assert.match(gone.stderr, /^vantrel: engine returned 40\d [A-Za-z ]+: session\/load: /);
});
