// The unit tests of the Windows ports (CNG, SChannel, tar.exe), built by the windows preset and
// run under Wine, with the peers they need started here.
import assert from 'node:assert/strict';
import { spawn, spawnSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { before, describe, test } from 'node:test';
import { removeAtEnd } from './lib/harness.mjs';

const source = process.env.QORV_SOURCE ?? path.resolve(import.meta.dirname, '../..');
const winBuild = process.env.QORV_WINDOWS_BUILD ?? path.join(source, 'build/windows');
const wine = spawnSync('sh', ['-c', 'command -v wine'], { encoding: 'utf8' }).stdout.trim();
const skip = wine ? false : 'Wine is not installed, so the Windows ports are not run';

describe('Windows ports under Wine', { skip }, () => {
  const dir = skip ? '' : fs.mkdtempSync('/tmp/qwp-');
  if (dir) removeAtEnd(dir);
  const env = { ...process.env, WINEPREFIX: path.join(dir, 'prefix'), WINEDEBUG: '-all', WINEDLLOVERRIDES: 'mscoree,mshtml=' };

  // Runs a test program to its end; its whole output is the failure's message.
  const runTests = (rel, extraEnv = {}) => new Promise((resolve, reject) => {
    const exe = path.join(winBuild, rel);
    if (!fs.existsSync(exe)) return reject(new Error(`${exe} is not built (make windows)`));
    const child = spawn(wine, [exe], { env: { ...env, ...extraEnv }, stdio: ['ignore', 'pipe', 'pipe'] });
    let out = '';
    child.stdout.on('data', (d) => { out += d; });
    child.stderr.on('data', (d) => { out += d; });
    const timer = setTimeout(() => child.kill('SIGKILL'), 240000);
    child.on('close', (code, signal) => { clearTimeout(timer); resolve({ code, signal, out }); });
  });

  before(() => {
    spawnSync('wineboot', ['--init'], { env, timeout: 120000 });
    spawnSync('wineserver', ['--wait'], { env, timeout: 120000 });
  });

  test('kit: hashes, sealing and key agreement over CNG', { timeout: 300000 }, async () => {
    const r = await runTests('packages/kit/kit_ports_test.exe');
    assert.equal(r.code, 0, r.out);
    assert.match(r.out, /\[  PASSED  \]/, r.out);
  });

  test('auth: bcrypt gives the hashes libxcrypt gives', { timeout: 300000 }, async () => {
    const r = await runTests('qorv-base/internal/auth/qorv_auth_ports_test.exe');
    assert.equal(r.code, 0, r.out);
    assert.match(r.out, /\[  PASSED  \]/, r.out);
  });
});
