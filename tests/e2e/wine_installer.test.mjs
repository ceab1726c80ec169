// The Windows installer's console face under Wine, where it is installed: a relative folder
// with characters outside the ANSI code page, and the code page of the console it borrows.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';

const source = process.env.QORV_SOURCE ?? path.resolve(import.meta.dirname, '../..');
const winBuild = process.env.QORV_WINDOWS_BUILD ?? path.join(source, 'build/windows');
const installer = path.join(winBuild, 'qorv-win/Quorvel-x64.exe');
const check = path.join(winBuild, 'qorv-win/console-check.exe');
const wine = spawnSync('sh', ['-c', 'command -v wine'], { encoding: 'utf8' }).stdout.trim();
const skip = !wine ? 'Wine is not installed, so the Windows programs are not run'
  : !fs.existsSync(installer) ? `the windows preset has not been built (no ${installer})` : false;

// A Windows path for a path here (Wine maps Z: to the root).
const z = (p) => 'Z:' + p.replaceAll('/', '\\');
const shellQuote = (s) => `'${s.replaceAll("'", `'\\''`)}'`;

describe('the Windows installer\'s console under Wine', { skip }, () => {
  const dir = skip ? '' : fs.mkdtempSync('/tmp/qwi-');
  // A UTF-8 locale, whose Windows ANSI code page (1252) holds no Hangul.
  const env = { ...process.env, LC_ALL: 'C.UTF-8', WINEPREFIX: path.join(dir, 'prefix'), WINEDEBUG: '-all',
    WINEDLLOVERRIDES: 'mscoree,mshtml=' };
  const quiet = ['--quiet', '--no-start', '--no-open', '--no-shortcut', '--no-desktop'];

  before(() => {
    spawnSync('wineboot', ['--init'], { env, timeout: 120000 });
    // The installer needs a Windows 10; a new prefix says 7.
    spawnSync(wine, ['winecfg', '-v', 'win10'], { env, timeout: 120000 });
    spawnSync('wineserver', ['--wait'], { env, timeout: 120000 });
  });

  test('a relative --dir with characters outside the ANSI code page names that folder', () => {
    const cwd = path.join(dir, 'cwd');
    fs.mkdirSync(cwd);
    const name = '설치 폴더 ü';
    // The install itself may stop later in this build; the folder it chose is what is checked.
    const r = spawnSync(wine, [installer, ...quiet, '--dir', name], { cwd, env, encoding: 'utf8', timeout: 120000 });
    const first = r.stdout.split(/\r?\n/)[0];
    assert.match(first, /^Installing Quorvel \S+ into /, r.stdout + r.stderr);
    assert.equal(first.replace(/^Installing Quorvel \S+ into /, ''), z(path.join(cwd, name)));
    assert.deepEqual(fs.readdirSync(cwd), [name]);
  });

  test('the console\'s output code page is the one it had, whichever way the installer ends', () => {
    const cases = [
      ['the usage', ['--help'], 0],
      ['a refused option', ['--quiet', '--bogus'], 1],
      ['a failed install', [...quiet, '--dir', z(path.join(dir, 'cp'))], null],
    ];
    for (const [how, args, status] of cases) {
      const result = path.join(dir, 'cp.txt');
      fs.rmSync(result, { force: true });
      // The checker is a console program that starts the installer without a console, as Windows
      // starts a windowless program; script gives Wine a terminal to make that console on.
      const line = [wine, check, z(result), '437', z(installer), ...args].map(shellQuote).join(' ');
      const r = spawnSync('script', ['-qec', line, '/dev/null'], { env, encoding: 'utf8', timeout: 120000 });
      assert.ok(fs.existsSync(result), `${how}: ${r.stdout}${r.stderr}`);
      const [cp, code] = fs.readFileSync(result, 'utf8').trim().split(' ').map(Number);
      assert.equal(cp, 437, how);
      if (status !== null) assert.equal(code, status, how);
    }
  });

  // The prefix's wineserver lingers after its last program; then the prefix (most of a
  // gigabyte) goes.
  after(() => {
    if (!dir) return;
    spawnSync('wineserver', ['-k'], { env, timeout: 60000 });
    fs.rmSync(dir, { recursive: true, force: true, maxRetries: 5 });
  });
});
