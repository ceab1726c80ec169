// Quorvel-run on Linux: its exit statuses, the restart loop, the log and its rotation, and the
// promise that the program and everything it started end with the launcher.
import assert from 'node:assert/strict';
import { spawn, spawnSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { describe, test } from 'node:test';
import { buildDir } from './daemon_harness.mjs';

const launcher = path.join(buildDir, 'qorv-win/launcher/Quorvel-run');

function tempDir() {
  const dir = fs.mkdtempSync('/tmp/qr-');
  return { dir, cleanup: () => fs.rmSync(dir, { recursive: true, force: true }) };
}

function script(dir, name, body) {
  const p = path.join(dir, name);
  fs.writeFileSync(p, '#!/bin/sh\n' + body, { mode: 0o755 });
  return p;
}

async function until(what, fn, ms = 20000) {
  const end = Date.now() + ms;
  for (;;) {
    const v = fn();
    if (v) return v;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await new Promise((r) => setTimeout(r, 50));
  }
}

function alive(pid) {
  try {
    process.kill(pid, 0);
  } catch {
    return false;
  }
  // A zombie waits only for its reaper; it runs no more.
  const stat = fs.readFileSync(`/proc/${pid}/stat`, 'utf8');
  return !/\) Z /.test(stat);
}

function runLauncher(args, opts = {}) {
  const p = spawn(launcher, args, { stdio: 'ignore', ...opts });
  return { p, ended: new Promise((resolve) => p.on('close', (code, signal) => resolve({ code, signal }))) };
}

describe('Quorvel-run', () => {
  test('no program: status 2 at once', () => {
    for (const args of [[], ['--log', 'x.log'], ['']]) {
      assert.equal(spawnSync(launcher, args).status, 2, JSON.stringify(args));
    }
  });

  test('restarts on 75 at once, stops after a clean exit, in the program folder with QORV_LAUNCHER=1', async (t) => {
    const { dir, cleanup } = tempDir();
    t.after(cleanup);
    fs.mkdirSync(path.join(dir, 'bin'));
    const prog = script(path.join(dir, 'bin'), 'prog',
      'n=$(cat count 2>/dev/null || echo 0); n=$((n+1)); echo $n > count\n' +
      'echo "run $n $QORV_LAUNCHER $(pwd) $*"\n' +
      '[ $n -lt 3 ] && exit 75\nexit 0\n');
    const log = path.join(dir, 'logs', 'deep', 'prog.log');
    const r = runLauncher(['--log', log, prog, 'a b', '--log'], { cwd: '/', env: { ...process.env, QORV_LAUNCHER: '0' } });
    assert.deepEqual(await r.ended, { code: 0, signal: null });
    const bin = path.join(dir, 'bin');
    assert.equal(fs.readFileSync(log, 'utf8'),
      `run 1 1 ${bin} a b --log\nrun 2 1 ${bin} a b --log\nrun 3 1 ${bin} a b --log\n`);
    assert.equal(fs.statSync(log).mode & 0o777, 0o600);
    assert.equal(fs.statSync(path.dirname(log)).mode & 0o777, 0o700);
  });

  test('a failing program is started again after a pause', async (t) => {
    const { dir, cleanup } = tempDir();
    t.after(cleanup);
    const prog = script(dir, 'prog', 'date +%s%N >> runs\n[ $(wc -l < runs) -ge 2 ] && exit 0\nexit 1\n');
    const r = runLauncher([prog]);
    assert.deepEqual(await r.ended, { code: 0, signal: null });
    const runs = fs.readFileSync(path.join(dir, 'runs'), 'utf8').trim().split('\n').map((x) => BigInt(x));
    assert.equal(runs.length, 2);
    assert.ok(runs[1] - runs[0] >= 4_500_000_000n, `restarted after ${(runs[1] - runs[0]) / 1_000_000n} ms`);
  });

  test('the program and a grandchild in its own session end with the launcher', async (t) => {
    const { dir, cleanup } = tempDir();
    t.after(cleanup);
    const prog = script(dir, 'prog', 'setsid sleep 600 &\necho $! > grandchild\necho $$ > child\nexec sleep 600\n');
    const r = runLauncher(['--log', path.join(dir, 'log'), prog]);
    const child = Number(await until('the program', () => fs.existsSync(path.join(dir, 'child')) && fs.readFileSync(path.join(dir, 'child'), 'utf8').trim()));
    const grandchild = Number(await until('the grandchild', () => fs.existsSync(path.join(dir, 'grandchild')) && fs.readFileSync(path.join(dir, 'grandchild'), 'utf8').trim()));
    assert.ok(alive(child) && alive(grandchild));
    r.p.kill('SIGKILL');
    await r.ended;
    await until('the program to end', () => !alive(child));
    await until('the grandchild to end', () => !alive(grandchild));
  });

  test('a log over 20 MiB moves to .old at the next start', async (t) => {
    const { dir, cleanup } = tempDir();
    t.after(cleanup);
    const log = path.join(dir, 'p.log');
    fs.writeFileSync(log + '.old', 'older');
    fs.writeFileSync(log, '');
    fs.truncateSync(log, 20 * 1024 * 1024 + 1);
    const prog = script(dir, 'prog', 'echo fresh\n');
    assert.deepEqual(await runLauncher(['--log', log, prog]).ended, { code: 0, signal: null });
    assert.equal(fs.statSync(log + '.old').size, 20 * 1024 * 1024 + 1);
    assert.equal(fs.readFileSync(log, 'utf8'), 'fresh\n');
    // Exactly the limit stays.
    fs.truncateSync(log, 20 * 1024 * 1024);
    assert.deepEqual(await runLauncher(['--log', log, prog]).ended, { code: 0, signal: null });
    assert.equal(fs.statSync(log).size, 20 * 1024 * 1024 + 6);
  });
});
