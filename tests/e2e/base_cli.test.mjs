// The qorv-base program's entry: usage, unknown words, the build stamp and the restart word.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import { makeHome, run, deadPid, sourceDir, startProcess, readPage, socketAccepts, freePort } from './lib/harness.mjs';

const usageFirstLine = 'qorv-base runs a crew of vantrel agents that can message each other.\n';

async function base(t, args, opts = {}) {
  const home = makeHome(t);
  return run('qorv-base', args, { home, ...opts });
}

test('help: the usage on standard error, status 2, nothing else', async (t) => {
  for (const args of [[], ['-h'], ['help'], ['--help']]) {
    const r = await base(t, args);
    assert.equal(r.status, 2, `${args}`);
    assert.equal(r.stdout, '', `${args}`);
    assert.ok(r.stderr.startsWith(usageFirstLine), `${args}`);
    assert.equal(Buffer.byteLength(r.stderr), 2470, `${args}`);
  }
});

test('unknown words: the usage, then the quoted word, status 1', async (t) => {
  const usage = (await base(t, ['help'])).stderr;
  for (const word of ['-help', 'Daemon', 'VERSION', 'versions', '']) {
    const r = await base(t, [word, 'x']);
    assert.equal(r.status, 1, word);
    assert.equal(r.stdout, '', word);
    assert.equal(r.stderr, `${usage}qorv-base: unknown command ${JSON.stringify(word)}\n`, word);
  }
});

test('version prints the build stamp of the source revision', async (t) => {
  const outs = [];
  for (const word of ['version', '--version']) {
    const r = await base(t, [word]);
    assert.equal(r.status, 0);
    assert.equal(r.stderr, '');
    assert.match(r.stdout, /^\d{6}-[0-9a-f]{7}\n$/);
    outs.push(r.stdout);
  }
  assert.equal(outs[0], outs[1]);
  if (outs[0] === '000000-0000000\n') return; // built without git: the fixed fallback
  // The stamp names a commit of this checkout, with that commit's date in UTC.
  const [date, hash] = outs[0].trim().split('-');
  let commitDate;
  try {
    commitDate = execFileSync('git', ['log', '-1', '--format=%cd', '--date=format-local:%y%m%d', hash], {
      cwd: sourceDir,
      env: { ...process.env, TZ: 'UTC' },
      encoding: 'utf8',
    }).trim();
  } catch {
    return t.skip('no git checkout to compare with');
  }
  assert.equal(commitDate, date);
});

test('commands that are not built yet say so', async (t) => {
  const r = await base(t, ['mcp']);
  if (!r.stderr.includes('not built yet')) return t.skip('mcp is built');
  assert.equal(r.status, 1);
  assert.equal(r.stderr, 'qorv-base: mcp is not built yet\n');
});

test('restart word: malformed requests are unknown commands', async (t) => {
  const usage = (await base(t, ['help'])).stderr;
  for (const args of [
    ['__relaunch', '0', '--', 'daemon'],
    ['__relaunch', '-5', '--', 'daemon'],
    ['__relaunch', '12', 'daemon'],
    ['__relaunch', '12'],
    ['__relaunch', 'x', '--', 'version'],
  ]) {
    const r = await base(t, args);
    assert.equal(r.status, 1, `${args}`);
    assert.equal(r.stderr, `${usage}qorv-base: unknown command "__relaunch"\n`, `${args}`);
  }
});

test('restart word: with the old process gone, the old arguments run', async (t) => {
  const gone = await deadPid();
  const nothing = await base(t, ['__relaunch', String(gone), '--']);
  assert.equal(nothing.status, 2);
  assert.equal(nothing.stdout, '');
  assert.ok(nothing.stderr.startsWith(usageFirstLine));

  const version = await base(t, ['__relaunch', String(gone), '--', 'version']);
  assert.equal(version.status, 0);
  assert.match(version.stdout, /^\d{6}-[0-9a-f]{7}\n$/);

  const unknown = await base(t, ['__relaunch', String(gone), '--', 'Daemon']);
  assert.equal(unknown.status, 1);
  assert.ok(unknown.stderr.endsWith('qorv-base: unknown command "Daemon"\n'));
});

test('restart word: the copy waits for the old process to end first', async (t) => {
  const old = spawn('sleep', ['30'], { stdio: 'ignore' });
  t.after(() => old.kill('SIGKILL'));
  let oldEnded = false;
  old.on('exit', () => (oldEnded = true));
  const copy = base(t, ['__relaunch', String(old.pid), '--', 'version']);
  let copyEnded = false;
  copy.then(() => (copyEnded = true));
  await new Promise((r) => setTimeout(r, 300));
  assert.equal(copyEnded, false, 'the copy went on while the old process ran');
  old.kill('SIGTERM');
  const r = await copy;
  assert.ok(oldEnded);
  assert.equal(r.status, 0);
  assert.match(r.stdout, /^\d{6}-[0-9a-f]{7}\n$/);
});

test('restart word: with no scheduled task the copy becomes the daemon with the old arguments', async (t) => {
  const probe = await base(t, ['daemon', '--help']);
  if (probe.stderr.includes('not built yet')) return t.skip('the daemon is not built');
  const home = makeHome(t);
  const port = await freePort();
  const old = await deadPid();
  const copy = await startProcess('qorv-base', ['__relaunch', String(old), '--', 'daemon', '--http', `127.0.0.1:${port}`], {
    home,
    t,
    ready: async () => {
      const page = readPage(home.pageFile);
      return page?.url && (await socketAccepts(home.socket)) ? page : null;
    },
  });
  assert.equal(copy.ready.url, `http://127.0.0.1:${port}`);
  assert.equal(copy.ready.pid, copy.child.pid);
  const status = await run('qorv-base', ['status'], { home });
  assert.equal(status.status, 0);
  assert.match(status.stdout, /^qorv-base: ok\n/);
  assert.deepEqual(await copy.stop(), { status: 0, signal: null });
});
