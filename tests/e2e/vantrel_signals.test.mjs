// The runner daemon's hold on its state file, its end on the terminate signal, its default
// endpoint on Linux, and what its TCP endpoint refuses.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readdirSync, readFileSync } from 'node:fs';
import { connect } from 'node:net';
import { join } from 'node:path';
import { freePort, run, socketAccepts, startBase, startProcess } from './lib/harness.mjs';
import { send } from './lib/request.mjs';
import { runnerHome, startDaemon, vantrel, create, prompt, turnEnd, waitFor } from './vantrel_lib.mjs';

function tcpAccepts(port) {
  return new Promise((resolve) => {
    const s = connect(port, '127.0.0.1');
    s.on('connect', () => {
      s.destroy();
      resolve(true);
    });
    s.on('error', () => resolve(false));
  });
}

// The process ids of the fake agents started for this home (their environment names it).
function agentsOf(home) {
  const mark = `FAKE_ACP_STATE_DIR=${home.env.FAKE_ACP_STATE_DIR}\0`;
  const pids = [];
  for (const pid of readdirSync('/proc').filter((p) => /^\d+$/.test(p))) {
    try {
      if (readFileSync(`/proc/${pid}/environ`, 'latin1').includes(mark)) pids.push(Number(pid));
    } catch {}
  }
  return pids;
}

test('a second daemon on the same state file is refused, naming the file and the holder', async (t) => {
  const home = runnerHome(t);
  await startDaemon(home, t);
  const other = `unix://${join(home.dir, 'v2.sock')}`;
  const r = await vantrel(home, ['daemon', '--host', other, '--state', home.state]);
  assert.equal(r.status, 1);
  assert.equal(r.stderr, `vantrel: state file ${home.state} is in use by the vantrel daemon on unix://${home.runnerSocket}\n`);
});

test('the terminate signal ends the daemon and its agents', async (t) => {
  const home = runnerHome(t);
  const d = await startDaemon(home, t);
  await create(home, 'one');
  await prompt(home, 'one', 'say: hello');
  await turnEnd(home, 'one');
  assert.ok(agentsOf(home).length > 0, 'the agent runs');
  const end = await d.stop('SIGTERM');
  assert.equal(end.status, 0, d.stderr);
  await waitFor(() => agentsOf(home).length === 0, 'the agents to end');
  // The state file is free for the next daemon.
  await startDaemon(home, t);
});

test('without VANTREL_HOST the runner and the base meet on the default pipe', async (t) => {
  const home = runnerHome(t);
  delete home.env.VANTREL_HOST;
  const pipe = join(home.env.XDG_RUNTIME_DIR, 'qorv-pipes', 'vantrel_engine.sock');
  await startProcess('vantrel', ['daemon', '--state', home.state], { home, t, ready: () => socketAccepts(pipe) });
  const ps = await vantrel(home, ['ps']);
  assert.equal(ps.status, 0, ps.stderr);
  await startBase(home, { t });
  const status = await run('qorv-base', ['status'], { home });
  assert.match(status.stdout, /^qorv-base: ok\nvantrel: ok\n/, status.stderr);
});

test('on TCP the runner refuses what a web page can send', async (t) => {
  const home = runnerHome(t);
  const port = await freePort();
  const host = `127.0.0.1:${port}`;
  await startProcess('vantrel', ['daemon', '--host', `tcp://${host}`, '--state', home.state], {
    home,
    t,
    ready: () => tcpAccepts(port),
  });
  const body = JSON.stringify({ name: 'x', image: 'claude', cwd: home.work });
  const cases = [
    { what: 'a cross-site form', headers: { Origin: 'https://evil.example', 'Content-Type': 'text/plain' }, status: 403,
      message: 'requests from web pages are refused' },
    { what: 'a page of its own origin', headers: { Origin: `http://${host}`, 'Content-Type': 'application/json' }, status: 403,
      message: 'requests from web pages are refused' },
    { what: 'a rebound name', headers: { Host: `evil.example:${port}`, 'Content-Type': 'application/json' }, status: 403,
      message: `host "evil.example:${port}" is not this runner's address` },
    { what: 'a body that is not typed JSON', headers: { 'Content-Type': 'text/plain' }, status: 415,
      message: 'a request body must have Content-Type application/json' },
  ];
  for (const c of cases) {
    const r = await send({ url: `http://${host}`, method: 'POST', path: '/v1/instances', headers: c.headers, body });
    assert.equal(r.status, c.status, c.what);
    assert.deepEqual(r.json, { message: c.message }, c.what);
  }
  const listed = await send({ url: `http://${host}`, path: '/v1/instances' });
  assert.equal(listed.status, 200);
  assert.doesNotMatch(listed.text, /"x"/, 'nothing was started');
  const ok = await send({ url: `http://${host}`, method: 'POST', path: '/v1/instances', headers: { 'Content-Type': 'application/json' }, body });
  assert.equal(ok.status, 201, ok.text);
  const local = await send({ url: `http://localhost:${port}`, path: '/v1/_ping', headers: { Host: `localhost:${port}` } });
  assert.equal(local.status, 200);
});
