// The runner daemon's hold on its state file, its end on the terminate signal, and its default
// endpoint on Linux.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readdirSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { run, socketAccepts, startBase, startProcess } from './lib/harness.mjs';
import { runnerHome, startDaemon, vantrel, create, prompt, turnEnd, waitFor } from './vantrel_lib.mjs';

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
