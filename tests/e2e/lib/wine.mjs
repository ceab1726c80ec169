// The Windows build's programs under Wine: where they are, whether they can run here, and a
// Wine prefix of a test file's own (set up before its first program, ended after its last).
import { spawn, spawnSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { after, before } from 'node:test';
import { sourceDir, removeAtEnd } from './harness.mjs';

export const winBuild = process.env.QORV_WINDOWS_BUILD ?? path.join(sourceDir, 'build/windows');
export const wine = spawnSync('sh', ['-c', 'command -v wine'], { encoding: 'utf8' }).stdout.trim();

// Programs of the windows preset by name.
export const winPrograms = {
  installer: path.join(winBuild, 'qorv-win/Quorvel-x64.exe'),
  base: path.join(winBuild, 'qorv-base/cmd/qorv-base/qorv-base.exe'),
  runner: path.join(winBuild, 'vantrel/cmd/vantrel/vantrel.exe'),
  launcher: path.join(winBuild, 'qorv-win/launcher/Quorvel-run.exe'),
};

// Why the file's tests cannot run (Wine or the windows build missing), else false.
export const wineSkip = !wine ? 'Wine is not installed, so the Windows programs are not run'
  : !fs.existsSync(winPrograms.installer) ? `the windows preset has not been built (no ${winPrograms.installer})` : false;

// A Windows path for a path here (Wine maps Z: to the root).
export const z = (p) => 'Z:' + p.replaceAll('/', '\\');

// A prefix in a new folder under /tmp, made with the file's before hook and ended with its
// after hook. windowsVersion ("win10") is what the prefix reports, set before the first test.
export function winePrefix({ windowsVersion } = {}) {
  const dir = wineSkip ? '' : fs.mkdtempSync('/tmp/qwine-');
  if (dir) removeAtEnd(dir);
  const env = { ...process.env, WINEPREFIX: path.join(dir, 'prefix'), WINEDEBUG: '-all', WINEDLLOVERRIDES: 'mscoree,mshtml=' };
  const prefix = {
    dir,
    env,
    // Runs a program to its end.
    run: (exe, args = [], { timeout = 120000, extraEnv = {} } = {}) =>
      spawnSync(wine, [exe, ...args], { env: { ...env, ...extraEnv }, encoding: 'utf8', timeout }),
    // Starts a long-running program; its output is collected in `out`.
    start: (exe, args = [], extraEnv = {}) => {
      const child = spawn(wine, [exe, ...args], { env: { ...env, ...extraEnv }, stdio: ['ignore', 'pipe', 'pipe'] });
      const p = { child, out: '' };
      child.stdout.setEncoding('utf8').on('data', (d) => (p.out += d));
      child.stderr.setEncoding('utf8').on('data', (d) => (p.out += d));
      p.exit = new Promise((r) => child.on('close', (status) => r(status)));
      return p;
    },
  };
  if (wineSkip) return prefix;
  // A new prefix is set up in the background by its first program, and processes started
  // meanwhile may be ended when that is done: set it up first and wait for it.
  before(() => {
    spawnSync('wineboot', ['--init'], { env, timeout: 120000 });
    spawnSync('wineserver', ['--wait'], { env, timeout: 120000 });
    if (windowsVersion) {
      const r = spawnSync('winecfg', ['-v', windowsVersion], { env, timeout: 120000 });
      if (r.status !== 0) throw new Error(`winecfg -v ${windowsVersion}: ${r.stderr}`);
      spawnSync('wineserver', ['--wait'], { env, timeout: 120000 });
    }
  });
  // The prefix's wineserver lingers after its last program: end it, with every program of the
  // prefix, and take the folder (some 700 MB) at once, as the suite ends.
  after(() => {
    spawnSync('wineserver', ['-k'], { env, timeout: 60000 });
    fs.rmSync(dir, { recursive: true, force: true, maxRetries: 5 });
  });
  return prefix;
}

// Wine ships no tar.exe: this machine's bsdtar stands in for it in the prefix's System32.
export function installTar(prefix) {
  const bsdtar = spawnSync('sh', ['-c', 'command -v bsdtar'], { encoding: 'utf8' }).stdout.trim();
  if (!bsdtar) throw new Error('bsdtar (libarchive-tools) is not installed: make deps');
  const system32 = path.join(prefix.env.WINEPREFIX, 'drive_c/windows/system32');
  fs.copyFileSync(path.join(winBuild, 'qorv-base/internal/hostfs/tar_standin.exe'), path.join(system32, 'tar.exe'));
  fs.copyFileSync(path.join(sourceDir, 'tests/fakes/windows-tar/tar.sh'), path.join(system32, 'tar.sh'));
  fs.chmodSync(path.join(system32, 'tar.sh'), 0o755);
}

export const appWindow = path.join(winBuild, 'qorv-win/app/Quorvel.exe');
export const probe = path.join(winBuild, 'qorv-win/wizard-probe.exe');
export const clientStub = path.join(winBuild, 'qorv-win/EmbeddedBrowserWebView.dll');

// A Windows 10 prefix whose windows need no display (Wine's null graphics driver), with the probe
// program that drives them as a person would.
export function windowPrefix() {
  const prefix = winePrefix({ windowsVersion: 'win10' });
  if (wineSkip) return prefix;
  before(() => {
    prefix.run('reg', ['add', 'HKCU\\Software\\Wine\\Drivers', '/v', 'Graphics', '/d', 'null', '/f']);
    spawnSync('wineserver', ['--wait'], { env: prefix.env, timeout: 120000 });
  });
  // The probe's steps (see wizard_probe.cpp); its output with Unix line ends. The output goes
  // through a file: a Wine helper that the probe's start brings up inherits its handles and would
  // hold a pipe open long after the probe ended.
  let n = 0;
  prefix.steps = (...args) => {
    const file = path.join(prefix.dir, `probe-${++n}.out`);
    const fd = fs.openSync(file, 'w');
    let r;
    try {
      r = spawnSync(wine, [probe, ...args], { env: prefix.env, stdio: ['ignore', fd, fd], timeout: 240000 });
    } finally {
      fs.closeSync(fd);
    }
    const out = fs.readFileSync(file, 'utf8').replaceAll('\r\n', '\n');
    if (r.status !== 0) throw new Error(`probe ${args.join(' ')}: ${r.error ?? r.status}\n${out}`);
    return out;
  };
  return prefix;
}
