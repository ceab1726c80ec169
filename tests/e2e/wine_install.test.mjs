// The Windows installer under Wine, in a prefix that reports Windows 10: an install with
// --no-start completes and places every program as the build made it, and a second install
// replaces them in place.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { describe, test } from 'node:test';
import { winBuild, winePrefix, winPrograms, wineSkip } from './lib/wine.mjs';

// What the install folder holds, each with the build's file it must equal byte for byte.
const placed = {
  'Quorvel-run.exe': winPrograms.launcher,
  'vantrel.exe': winPrograms.runner,
  'qorv-base.exe': winPrograms.base,
  'qorv-win-desktop.exe': path.join(winBuild, 'qorv-desktop/qorv-win-desktop.exe'),
  'Quorvel.exe': path.join(winBuild, 'qorv-win/app/Quorvel.exe'),
  'Quorvel-remove.exe': winPrograms.installer,
};

describe('the Windows installer under Wine', { skip: wineSkip }, () => {
  const w = winePrefix({ windowsVersion: 'win10' });
  const local = () => path.join(w.env.WINEPREFIX, 'drive_c/users', os.userInfo().username, 'AppData/Local');
  const install = () => {
    const r = w.run(winPrograms.installer, ['--quiet', '--no-start', '--no-open']);
    return { ...r, stdout: r.stdout.replaceAll('\r\n', '\n') };
  };
  const appsEntry = (value) => {
    const r = w.run('reg', ['query', 'HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Quorvel', '/v', value]);
    return /REG_\w+\s+(.*?)\r?\n/.exec(r.stdout)?.[1];
  };

  test('an install with --no-start places every program, and a second one replaces them in place', () => {
    const dir = path.join(local(), 'Programs/Quorvel');
    const winDir = 'C:\\users\\' + os.userInfo().username + '\\AppData\\Local\\Programs\\Quorvel';
    for (let round = 1; round <= 2; round++) {
      const r = install();
      assert.equal(r.status, 0, `install ${round}:\n${r.stdout}${r.stderr}`);
      assert.equal(r.stdout, `Installing Quorvel ${appsEntryVersion()} into ${winDir}\nInstalled; not started (--no-start).\n`);
      for (const [name, built] of Object.entries(placed)) {
        assert.ok(fs.readFileSync(path.join(dir, name)).equals(fs.readFileSync(built)), `${name} is the build's (install ${round})`);
      }
      // Nothing of the replacing stays behind.
      assert.deepEqual(fs.readdirSync(dir).sort(), [...Object.keys(placed), 'Quorvel.ico'].sort());
      assert.equal(appsEntry('InstallLocation'), winDir);
      assert.equal(appsEntry('UninstallString'), `${winDir}\\Quorvel-remove.exe --uninstall`);
      for (const task of ['vantrel', 'qorv-base']) {
        assert.ok(fs.existsSync(path.join(w.env.WINEPREFIX, 'drive_c/windows/system32/tasks/Quorvel', task)), `the ${task} task`);
      }
    }
  });

  // The version the installer stamps, as its Apps entry shows it once installed.
  function appsEntryVersion() {
    return w.run(winPrograms.base, ['version']).stdout.trim();
  }
});
