// Windows programs of the windows preset under Wine: a Windows 10 prefix of its own per test
// file, with the null graphics driver so windows need no display, and the probe program that
// drives their windows as a person would.
import assert from 'node:assert/strict';
import { spawn, spawnSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { removeAtEnd } from './harness.mjs';

const source = process.env.QORV_SOURCE ?? path.resolve(import.meta.dirname, '../../..');
export const winBuild = process.env.QORV_WINDOWS_BUILD ?? path.join(source, 'build/windows');
export const installer = path.join(winBuild, 'qorv-win/Quorvel-x64.exe');
export const appWindow = path.join(winBuild, 'qorv-win/app/Quorvel.exe');
export const probe = path.join(winBuild, 'qorv-win/wizard-probe.exe');
const wine = spawnSync('sh', ['-c', 'command -v wine'], { encoding: 'utf8' }).stdout.trim();
export const skip = !wine ? 'Wine is not installed, so the Windows programs are not run'
  : !fs.existsSync(installer) ? `the windows preset has not been built (no ${installer})` : false;

// A Windows path for a path here (Wine maps Z: to the root).
export const z = (p) => 'Z:' + p.replaceAll('/', '\\');

export function winePrefix(name) {
  const dir = fs.mkdtempSync(`/tmp/${name}-`);
  removeAtEnd(dir);
  const env = { ...process.env, WINEPREFIX: path.join(dir, 'prefix'), WINEDEBUG: '-all', WINEDLLOVERRIDES: 'mscoree,mshtml=' };
  const run = (exe, args, timeout = 240000) => spawnSync(wine, [exe, ...args], { env, encoding: 'utf8', timeout });
  return {
    dir,
    env,
    run,
    // The installer refuses Windows older than 10; a new prefix sets itself up in the background,
    // so each step is waited for.
    setUp() {
      for (const args of [['wineboot', '--init'], ['wineserver', '--wait'],
        [wine, 'reg', 'add', 'HKCU\\Software\\Wine\\Drivers', '/v', 'Graphics', '/d', 'null', '/f'],
        [wine, 'winecfg', '-v', 'win10'], ['wineserver', '--wait']])
        spawnSync(args[0], args.slice(1), { env, timeout: 120000 });
    },
    // A program whose windows the probe drives; ended resolves with its exit status.
    started(exe, args = []) {
      const p = spawn(wine, [exe, ...args], { env, stdio: 'ignore' });
      return { ended: new Promise((resolve) => p.on('close', resolve)) };
    },
    // The probe's steps; its output with Unix line ends.
    steps(...args) {
      const r = run(probe, args);
      assert.equal(r.status, 0, r.stdout + r.stderr);
      return r.stdout.replaceAll('\r\n', '\n');
    },
    // The prefix's wineserver and whatever the programs left running.
    end() {
      spawnSync('wineserver', ['-k'], { env, timeout: 60000 });
    },
  };
}
