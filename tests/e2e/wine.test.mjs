// The Windows programs of the windows preset, run under Wine where it is installed: the
// installer's usage, a registry round trip through the Windows system layer, the launcher's
// restart loop with its log, and the daemon's and the runner's programs.
import assert from 'node:assert/strict';
import { spawn, spawnSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { describe, test } from 'node:test';
import { buildDir } from './daemon_harness.mjs';
import { wine, winBuild, winePrefix, winPrograms, wineSkip as skip, z } from './lib/wine.mjs';

const installer = winPrograms.installer;

describe('Windows programs under Wine', { skip }, () => {
  const prefix = winePrefix();
  const { dir, env } = prefix;
  const run = (exe, args, timeout = 120000) => prefix.run(exe, args, { timeout });

  test('the installer prints the same usage as its Linux build', () => {
    const w = run(installer, ['--help']);
    assert.equal(w.status, 0, w.stderr);
    const linux = spawnSync(path.join(buildDir, 'qorv-win/qorv-win'), ['--help'], { encoding: 'utf8' });
    assert.equal(w.stdout, linux.stdout);
    assert.equal(w.stdout.length, 966);
  });

  test('the Apps entry and the language go through the registry and back', () => {
    const r = run(path.join(winBuild, 'qorv-win/registry-check.exe'), []);
    assert.equal(r.status, 0, r.stdout + r.stderr);
    assert.equal(r.stdout.replaceAll('\r\n', '\n'),
      'before: dir= version= atBoot=0 language=\n' +
      'written: dir=C:\\Apps\\Q & R version=261122-abcdef0 atBoot=1 language=ko\n' +
      'language cleared: dir=C:\\Apps\\Q & R version=261122-abcdef0 atBoot=1 language=\n' +
      'removed: dir= version= atBoot=0 language=\n');
  });

  test('the launcher restarts on 75 in the job, with QORV_LAUNCHER=1 and its log', () => {
    const probeDir = path.join(dir, 'probe');
    fs.mkdirSync(probeDir);
    fs.copyFileSync(path.join(winBuild, 'qorv-win/launcher/launcher-probe.exe'), path.join(probeDir, 'probe.exe'));
    const log = path.join(dir, 'logs', 'p.log');
    const r = run(path.join(winBuild, 'qorv-win/launcher/Quorvel-run.exe'),
      ['--log', z(log), z(path.join(probeDir, 'probe.exe')), z(path.join(dir, 'count')), '3']);
    assert.equal(r.status, 0, r.stderr);
    assert.equal(fs.readFileSync(log, 'utf8').replaceAll('\r\n', '\n'), 'run 1 1 probe\nrun 2 1 probe\nrun 3 1 probe\n');
    assert.equal(run(path.join(winBuild, 'qorv-win/launcher/Quorvel-run.exe'), []).status, 2);
  });

  test('the delayed removal takes the remover and its folder, whatever the folder is called', async () => {
    const parent = path.join(dir, 'rl');
    const folder = path.join(parent, `Q 100% & ^ !x! (y) 'z' %PATH%`);
    fs.mkdirSync(folder, { recursive: true });
    fs.writeFileSync(path.join(folder, 'Quorvel-remove.exe'), 'remover');
    fs.writeFileSync(path.join(parent, 'beside'), 'stays');
    const remover = path.join(folder, 'Quorvel-remove.exe');
    // Now and then Wine ends the hidden removal loop before its first round (seen about once in
    // fifteen runs, never with the remover deleted wrongly), so a second removal gets its chance.
    // The check program itself waits up to a minute for the remover, so each attempt only adds a
    // short wait of its own, and a third attempt still fits the file's time.
    for (let attempt = 0; attempt < 3 && fs.existsSync(remover); attempt++) {
      const r = run(path.join(winBuild, 'qorv-win/remove-later-check.exe'), [z(folder)]);
      assert.equal(r.status, 0, r.stdout + r.stderr);
      for (const [gone, ms] of [[remover, 5000], [folder, 5000]]) {
        const end = Date.now() + ms;
        while (fs.existsSync(gone) && Date.now() < end) await new Promise((res) => setTimeout(res, 200));
      }
    }
    // Wine may still hold the deleted remover when the folder's turn comes, so an empty folder
    // can stay; what matters is that the name broke nothing out.
    assert.deepEqual(fs.existsSync(folder) ? fs.readdirSync(folder) : [], [], 'the remover is gone');
    assert.deepEqual(fs.readdirSync(parent).filter((f) => f !== path.basename(folder)), ['beside']);
  });

  test('ending the launcher ends the program and the program\'s child through the job', async () => {
    const probeDir = path.join(dir, 'tree');
    fs.mkdirSync(probeDir);
    const probe = path.join(probeDir, 'probe.exe');
    fs.copyFileSync(path.join(winBuild, 'qorv-win/launcher/launcher-probe.exe'), probe);
    const pids = path.join(probeDir, 'pids');
    const launcher = spawn(wine, [path.join(winBuild, 'qorv-win/launcher/Quorvel-run.exe'), z(probe), 'tree', z(pids)],
      { env, stdio: 'ignore' });
    const ended = new Promise((resolve) => launcher.on('close', resolve));
    const until = async (what, fn) => {
      const end = Date.now() + 60000;
      while (!fn()) {
        if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
        await new Promise((res) => setTimeout(res, 200));
      }
    };
    // The ids once the probe finds them running: under a loaded Wine the first look can miss
    // them, and a program that was ended meanwhile is started again by the launcher, new ids.
    let launcherPid, programPid, childPid;
    await until('the probe and its child', () => {
      const text = fs.existsSync(pids) ? fs.readFileSync(pids, 'utf8') : '';
      if (!text.includes('\n')) return false;
      [launcherPid, programPid, childPid] = text.trim().split(' ');
      return run(probe, ['alive', programPid, childPid]).status === 0;
    });
    // taskkill without /T, as Task Scheduler ends a task: only the launcher itself.
    assert.equal(run('taskkill', ['/F', '/PID', launcherPid]).status, 0);
    await ended;
    await until('the program and its child to end', () => run(probe, ['alive', programPid, childPid]).status === 1);
  });

  test('qorv-base.exe and vantrel.exe print the same version stamps as their Linux builds', () => {
    for (const [exe, linux] of [['qorv-base/cmd/qorv-base/qorv-base.exe', 'qorv-base/cmd/qorv-base/qorv-base'],
      ['vantrel/cmd/vantrel/vantrel.exe', 'vantrel/cmd/vantrel/vantrel']]) {
      const w = run(path.join(winBuild, exe), ['version']);
      assert.equal(w.status, 0, w.stderr);
      const want = spawnSync(path.join(buildDir, linux), ['version'], { encoding: 'utf8' }).stdout;
      assert.equal(w.stdout.replaceAll('\r\n', '\n'), want);
    }
  });

  test('vantrel.exe daemon serves its default named pipe, and a second daemon is refused', async () => {
    const exe = path.join(winBuild, 'vantrel/cmd/vantrel/vantrel.exe');
    const daemon = spawn(wine, [exe, 'daemon'], { env, stdio: 'ignore' });
    // Its greeting sits in a buffer while standard output is a pipe: the pipe itself is asked.
    let ps;
    for (const end = Date.now() + 60000; Date.now() < end;) {
      ps = run(exe, ['ps'], 15000);
      if (ps.status === 0) break;
      await new Promise((res) => setTimeout(res, 500));
    }
    assert.equal(ps.status, 0, ps.stderr);
    assert.match(ps.stdout, /^NAME\tIMAGE\t/);
    const again = run(exe, ['daemon']);
    assert.notEqual(again.status, 0);
    assert.match(again.stderr, /state\.json is in use by the vantrel daemon on npipe:\/\/\/\/\.\/pipe\/vantrel_engine\r?\n$/);
    daemon.kill('SIGKILL');
  });

});
