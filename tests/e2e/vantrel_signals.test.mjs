// The runner daemon's hold on its state file, and its end on the terminate signal.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readdirSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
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
