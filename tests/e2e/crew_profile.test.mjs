// Model profiles of bots that are not running, with the runner up: only what the flags name changes.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import { test } from 'node:test';

import { awaitPage, freePort, run, start, startRunner, tempHome, until, vantrelBin } from './daemon_harness.mjs';

test('agent profile changes only what the operator names', async (t) => {
  if (!fs.existsSync(vantrelBin)) return t.skip('vantrel is not built');
  const h = tempHome();
  startRunner(t, h);
  const d = start(['--http', `127.0.0.1:${await freePort()}`], h.env);
  t.after(d.stop);
  await awaitPage(h, d);
  await until(async () => (await run(['status'], h.env)).stdout.includes('vantrel: ok'), { what: 'the runner' });

  const ok = async (args) => {
    const r = await run(args, h.env);
    assert.equal(r.code, 0, `${args.join(' ')}: ${r.stderr}`);
    return r.stdout;
  };
  const dev = async () => JSON.parse(await ok(['agent', 'list', 'main'])).agents.find((a) => a.name === 'dev');

  await ok(['agent', 'add', 'main', 'dev', '--model', 'gpt-5', '--heavy-model', 'o3']);
  await ok(['agent', 'profile', 'main', 'dev', '--effort', 'high', '--escalate']);
  let a = await dev();
  assert.deepEqual([a.model, a.effort, a.heavyModel, a.escalate], ['gpt-5', 'high', 'o3', true]);
  // "--escalate=false" keeps the current value; only --no-escalate switches it off, and wins.
  await ok(['agent', 'profile', 'main', 'dev', '--escalate=false']);
  assert.equal((await dev()).escalate, true);
  await ok(['agent', 'profile', 'main', 'dev', '--model=', '--no-escalate', '--escalate']);
  a = await dev();
  assert.deepEqual([a.model, a.effort, a.heavyModel, a.escalate], [undefined, 'high', 'o3', undefined]);
  // No flags: the values read are written back unchanged.
  await ok(['agent', 'profile', 'main', 'dev']);
  assert.deepEqual(await dev(), a);
  // The model command takes every word after the name, dashes included.
  await ok(['agent', 'model', 'main', 'dev', 'big', '--model', 'x']);
  assert.equal((await dev()).model, 'big --model x');
});
