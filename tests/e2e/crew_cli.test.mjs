// Crews, bots, notes, facts, drafts and the event stream of a fresh base whose runner is absent,
// through the command line and the socket.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import http from 'node:http';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';

import { awaitPage, freePort, request, run, start, tempHome, until } from './daemon_harness.mjs';

let h, d;

before(async () => {
  h = tempHome();
  d = start(['--http', `127.0.0.1:${await freePort()}`], h.env);
  await awaitPage(h, d);
});

after(async () => {
  await d.stop();
});

const api = (method, p, body) =>
  request({
    socketPath: h.socket,
    method,
    path: p,
    headers: body === undefined ? {} : { 'Content-Type': 'application/json' },
    body: body === undefined ? undefined : JSON.stringify(body),
  });

// Runs the command and expects it to fail with exactly this text.
async function refused(args, text) {
  const r = await run(args, h.env);
  assert.equal(r.stderr, `qorv-base: ${text}\n`, args.join(' '));
  assert.equal(r.code, 1, args.join(' '));
  assert.equal(r.stdout, '');
}

async function ok(args) {
  const r = await run(args, h.env);
  assert.equal(r.code, 0, `${args.join(' ')}: ${r.stderr}`);
  return r.stdout;
}

// An event stream whose bytes are collected as they come.
function openStream(p) {
  return new Promise((resolve, reject) => {
    const req = http.request({ socketPath: h.socket, host: 'qorv-base', path: p, agent: false }, (res) => {
      const s = { status: res.statusCode, headers: res.headers, text: '', close: () => req.destroy() };
      res.setEncoding('utf8');
      res.on('data', (c) => (s.text += c));
      res.on('error', () => {});
      resolve(s);
    });
    req.on('error', (e) => (e.code === 'ECONNRESET' ? null : reject(e)));
    req.end();
  });
}

describe('a fresh base', () => {
  test('has the crew main with its coordinator core and its instructions file', async () => {
    const crews = JSON.parse(await ok(['crew', 'list']));
    assert.equal(crews.length, 1);
    assert.equal(crews[0].name, 'main');
    assert.equal(crews[0].cwd, h.home);
    const core = crews[0].agents.core;
    assert.equal(core.role, 'core');
    assert.equal(core.image, 'claude');
    assert.equal(core.escalate, true);
    assert.equal(core.instance, 'qorv_main_core');
    const dir = path.join(h.home, 'bots', 'core');
    const text = fs.readFileSync(path.join(dir, 'AGENTS.md'), 'utf8');
    assert.ok(text.startsWith('<!-- qorv-base:begin. qorv-base rewrites everything down to qorv-base:end; your part is below it. -->\n\n# core\n'));
    assert.ok(text.includes(`This directory, \`${dir}\`, is your own working directory.`));
    assert.equal(fs.readlinkSync(path.join(dir, 'CLAUDE.md')), 'AGENTS.md');
  });

  test('refuses bad bots with the exact texts', async () => {
    const cases = [
      [['agent', 'add', 'main', 'Dev'], 'name "Dev" must match ^[a-z][a-z0-9-]{0,30}$'],
      [['agent', 'add', 'main', 'operator'], '"operator" is reserved for the person running qorv-base'],
      [['agent', 'add', 'main', 'slack'], '"slack" is reserved for messages from Slack'],
      [['agent', 'add', 'main', 'dev', '--image', 'gpt'], 'image "gpt" is not one of claude, codex, opencode, antigravity'],
      [['agent', 'add', 'main', 'dev', '--role', 'boss'], 'role "boss" is not core or worker'],
      [['agent', 'add', 'main', 'dev', '--role', 'core'], 'crew "main" already has coordinator "core"'],
      [['agent', 'add', 'nope', 'dev'], 'crew "nope" not found'],
      [['agent', 'add', 'main'], 'usage: qorv-base agent add <crew> <name> [--image name] [--instructions text]'],
      [['agent', 'remove', 'main', 'core'], "the coordinator stays: it is the operator's bot and is always running"],
      [['agent', 'purge', 'main', 'core'], "the coordinator stays: it is the operator's bot and is always running"],
      [['agent', 'restore', 'main', 'core'], 'agent "core" is not archived'],
      [['agent', 'list', 'nope'], 'crew "nope" not found'],
      [['agent', 'model', 'main', 'core'], 'usage: qorv-base agent model <crew> <name> <model>'],
      [['agent', 'stop', 'main'], 'usage: qorv-base agent stop <crew> <name>'],
      [['agent', 'profile', 'main', 'ghost'], 'agent "ghost" not found'],
      [['agent'], 'agent needs add, list, remove, restore, purge, model, profile, start, or stop'],
      [['agent', 'fly'], 'unknown agent command "fly"'],
    ];
    for (const [args, text] of cases) await refused(args, text);
  });

  test('adds a worker and lists it after the coordinator, not running, with the runner warning', async () => {
    await ok(['agent', 'add', 'main', 'dev', '--image', 'codex', '--instructions', 'Review changes.', '--model', ' gpt-5 ']);
    const list = JSON.parse(await ok(['agent', 'list', 'main']));
    assert.deepEqual(list.agents.map((a) => a.name), ['core', 'dev']);
    const dev = list.agents[1];
    assert.equal(dev.image, 'codex');
    assert.equal(dev.model, 'gpt-5');
    assert.equal(dev.running, false);
    assert.equal(dev.workDir, path.join(h.home, 'bots', 'dev'));
    assert.match(list.vantrel, /^vantrel is not available: /);
    // Changes that need the runner fail without it, and store nothing.
    for (const args of [['agent', 'profile', 'main', 'dev', '--effort', 'high']]) {
      const r = await run(args, h.env);
      assert.equal(r.code, 1);
      assert.match(r.stderr, /^qorv-base: vantrel is not available: /);
    }
    assert.equal(JSON.parse(await ok(['agent', 'list', 'main'])).agents[1].effort, undefined);
    const model = await run(['agent', 'model', 'main', 'dev', 'gpt', '5'], h.env);
    assert.equal(model.code, 1);
    assert.match(model.stderr, /^qorv-base: vantrel is not available: /);
    const moved = await api('PATCH', '/v1/crews/main/agents/dev', { image: 'claude' });
    assert.equal(moved.status, 502);
    const named = await api('PATCH', '/v1/crews/main/agents/dev', { displayName: '  Dev   Ops ', image: null });
    assert.equal(named.status, 200);
    assert.equal(JSON.parse(named.body).displayName, 'Dev Ops');
    const tooLong = await api('POST', '/v1/crews/main/agents', { name: 'long', displayName: 'x'.repeat(41) });
    assert.deepEqual([tooLong.status, JSON.parse(tooLong.body)], [400, { message: 'a display name is at most 40 characters' }]);
    assert.equal((await api('GET', '/v1/crews/main')).body.includes('"long"'), false);
    const empty = await request({ socketPath: h.socket, method: 'POST', path: '/v1/crews/main/agents' });
    assert.deepEqual([empty.status, JSON.parse(empty.body)], [400, { message: 'invalid JSON' }]);
    const unknownKey = await api('POST', '/v1/crews/main/agents', { name: 'x', colour: 'red' });
    assert.deepEqual([unknownKey.status, JSON.parse(unknownKey.body)], [400, { message: 'invalid JSON' }]);
  });

  test('crew add and remove with bad folders', async () => {
    const file = path.join(h.dir, 'a-file');
    fs.writeFileSync(file, 'x');
    await refused(['crew', 'add', 'beta', '--cwd', 'relative'], 'cwd must be an absolute path');
    await refused(['crew', 'add', 'beta', '--cwd', file], `cwd "${file}" is not a directory`);
    await refused(['crew', 'add', 'beta', '--cwd', path.join(h.dir, 'missing')], `cwd "${path.join(h.dir, 'missing')}" is not a directory`);
    await refused(['crew', 'add', 'main', '--cwd', h.dir], 'crew "main" already exists');
    await refused(['crew', 'add'], 'usage: qorv-base crew add <name> [--cwd dir]');
    await refused(['crew', 'remove'], 'usage: qorv-base crew remove <name>');
    await refused(['crew', 'remove', 'nope'], 'crew "nope" not found');
    await refused(['crew'], 'crew needs add or list');
    await ok(['crew', 'add', 'beta', '--cwd', h.dir]);
    const beta = JSON.parse((await api('GET', '/v1/crews/beta')).body);
    assert.deepEqual(Object.keys(beta.agents), ['core']);
    // Without the runner no bot can be stopped, so the crew stays.
    const r = await run(['crew', 'remove', 'beta'], h.env);
    assert.equal(r.code, 1);
    assert.match(r.stderr, /^qorv-base: vantrel daemon is not responding: /);
    assert.equal((await api('GET', '/v1/crews/beta')).status, 200);
  });

  test('notes keep their revisions and refuse bad keys', async () => {
    await ok(['memory', 'put', 'main', 'plan', 'ship', 'it']);
    await ok(['memory', 'put', 'main', 'plan', '--by', 'dev', 'ship', 'it', 'friday']);
    const note = JSON.parse(await ok(['memory', 'get', 'main', 'plan']));
    assert.equal(note.revision, 2);
    assert.equal(note.body, 'ship it friday');
    assert.equal(note.updatedBy, 'dev');
    const all = JSON.parse(await ok(['memory', 'get', 'main']));
    assert.deepEqual(all.map((n) => [n.key, n.revision, n.updatedBy, n.body]), [['plan', 2, 'dev', undefined]]);
    await refused(['memory', 'put', 'main', 'bad key', 'text'], 'note key "bad key" contains " "');
    await refused(['memory', 'put', 'main', 'k'.repeat(65), 'text'], 'note key must be 1 to 64 characters');
    await refused(['memory', 'put', 'main', 'plan', '--by', 'ghost', 'x'], 'author "ghost" is not in crew "main"');
    await refused(['memory', 'get', 'main', 'none'], 'note "none" not found');
    await refused(['memory', 'put', 'main', 'plan'], 'usage: qorv-base memory put <crew> <key> --by <agent> <text>');
    await refused(['memory', 'get'], 'usage: qorv-base memory get <crew> [key]');
    assert.equal((await api('GET', '/v1/crews/beta/memory')).body, '[]\n');
  });

  test('facts are learned, recalled and forgotten', async () => {
    const learned = await api('POST', '/v1/crews/main/agents/dev/facts', { type: 'Rule', key: '', text: 'Prefers short answers in Korean!' });
    assert.equal(learned.status, 201);
    const fact = JSON.parse(learned.body);
    assert.deepEqual([fact.key, fact.type, fact.until], ['prefers-short-answers-in-korean', 'preference', undefined]);
    await api('POST', '/v1/crews/main/agents/dev/facts', { type: 'person', key: 'minji', text: '민지는 데이터베이스를 맡고 있어요' });
    const hit = JSON.parse((await api('GET', `/v1/crews/main/agents/dev/facts?q=${encodeURIComponent('데이터베이스 백업')}`)).body);
    assert.deepEqual(hit.map((f) => f.key), ['minji']);
    assert.equal((await api('GET', '/v1/crews/main/agents/dev/facts')).body.includes('prefers-short'), true);
    const bad = await api('POST', '/v1/crews/main/agents/dev/facts', { type: 'mood', text: 'x' });
    assert.deepEqual([bad.status, JSON.parse(bad.body).message], [400, 'fact type must be person, workstream, or preference']);
    assert.equal((await api('DELETE', '/v1/crews/main/agents/dev/facts/minji')).status, 204);
    const again = await api('DELETE', '/v1/crews/main/agents/dev/facts/minji');
    assert.deepEqual([again.status, JSON.parse(again.body).message], [404, 'fact "minji" not found']);
    const stranger = await api('GET', '/v1/crews/main/agents/ghost/facts');
    assert.deepEqual([stranger.status, JSON.parse(stranger.body).message], [400, 'agent "ghost" is not in crew "main"']);
  });

  test('drafts are kept per bot and a blank one is dropped', async () => {
    assert.equal((await api('GET', '/v1/crews/main/drafts')).body, '{}\n');
    assert.equal((await api('PUT', '/v1/crews/main/agents/core/draft', { text: 'half a thought' })).status, 204);
    assert.deepEqual(JSON.parse((await api('GET', '/v1/crews/main/drafts')).body), { core: 'half a thought' });
    const long = await api('PUT', '/v1/crews/main/agents/core/draft', { text: 'x'.repeat(65537) });
    assert.deepEqual([long.status, JSON.parse(long.body).message], [400, 'the draft is too long']);
    await api('PUT', '/v1/crews/main/agents/core/draft', { text: '  \n ' });
    assert.equal((await api('GET', '/v1/crews/main/drafts')).body, '{}\n');
  });

  test('the event stream says ready, then each change, to the right streams', async () => {
    const main = await openStream('/v1/crews/main/events');
    const all = await openStream('/v1/events');
    const beta = await openStream('/v1/crews/beta/events');
    try {
      assert.equal(main.status, 200);
      assert.equal(main.headers['content-type'], 'text/event-stream');
      assert.equal(main.headers['cache-control'], 'no-cache');
      assert.equal(main.headers['x-accel-buffering'], 'no');
      // Each stream is subscribed once its whole ready event is in.
      const ready = 'event: ready\ndata: {}\n\n';
      await until(() => [main, all, beta].every((s) => s.text === ready), { what: 'ready events' });
      await ok(['memory', 'put', 'main', 'plan', 'later']);
      const update = 'event: update\ndata: {"crew":"main","kind":"memory"}\n\n';
      await until(() => main.text === `event: ready\ndata: {}\n\n${update}`, { what: 'the crew stream update' });
      await until(() => all.text === `event: ready\ndata: {}\n\n${update}`, { what: 'the all-crews stream update' });
      assert.equal(beta.text, 'event: ready\ndata: {}\n\n');
    } finally {
      main.close();
      all.close();
      beta.close();
    }
  });

  test('an unknown crew is 404', async () => {
    assert.deepEqual(JSON.parse((await api('GET', '/v1/crews/nope')).body), { message: 'crew not found' });
    const events = await api('GET', '/v1/crews/nope/events');
    assert.deepEqual([events.status, JSON.parse(events.body)], [404, { message: 'crew not found' }]);
    const roster = await api('GET', '/v1/crews/nope/roster');
    assert.deepEqual([roster.status, JSON.parse(roster.body)], [404, { message: 'crew "nope" not found' }]);
  });
});
