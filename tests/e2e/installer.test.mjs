// The console installer end to end on Linux: it installs into a folder with a hostile name,
// registers the tasks with a stand-in schtasks, starts the real launcher and daemons, waits for
// the page, and removes it all again.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { describe, test } from 'node:test';
import { setup } from './lib/installer.mjs';

function run(program, args, env) {
  return new Promise((resolve, reject) => {
    const p = spawn(program, args, { env, stdio: ['ignore', 'pipe', 'pipe'] });
    let stdout = '', stderr = '';
    p.stdout.on('data', (d) => (stdout += d));
    p.stderr.on('data', (d) => (stderr += d));
    p.on('error', reject);
    p.on('close', (code) => resolve({ code, stdout, stderr }));
  });
}

function alive(pid) {
  try {
    process.kill(pid, 0);
    return !/\) Z /.test(fs.readFileSync(`/proc/${pid}/stat`, 'utf8'));
  } catch {
    return false;
  }
}

async function until(what, fn, ms = 30000) {
  const end = Date.now() + ms;
  for (;;) {
    const v = fn();
    if (v) return v;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await new Promise((r) => setTimeout(r, 100));
  }
}

describe('qorv-win console', () => {
  test('installs, starts the daemons through the launcher, and removes everything', { timeout: 120000 }, async (t) => {
    const s = setup();
    t.after(s.cleanup);
    const folder = path.join(s.dir, `Q 100% & ^ 'x' "y"`);
    const r = await run(s.installer, ['--quiet', '--dir', folder, '--no-open'], s.env);
    assert.equal(r.stderr, '');
    assert.equal(r.code, 0, r.stdout);
    assert.match(r.stdout, /^Installing Quorvel \d{6}-[0-9a-f]{7} into /);
    assert.match(r.stdout, /Quorvel is running and starts by itself when you sign in to Windows\.\n/);
    const url = r.stdout.match(/Its page is (http:\/\/127\.0\.0\.1:\d+); it is in the Start menu as Quorvel\./)[1];
    assert.match(r.stdout, new RegExp(`Sign in with your Quorvel account there: ${url}/settings/general\n`));
    for (const f of ['Quorvel-run.exe', 'vantrel.exe', 'qorv-base.exe', 'qorv-win-desktop.exe', 'Quorvel.exe', 'Quorvel.ico', 'Quorvel-remove.exe']) {
      assert.ok(fs.existsSync(path.join(folder, f)), f);
    }
    const tasks = s.tasks();
    assert.deepEqual(tasks.map((x) => x.name).sort(), ['\\Quorvel\\qorv-base', '\\Quorvel\\vantrel']);
    for (const x of tasks) {
      assert.equal(x.command, path.join(folder, 'Quorvel-run.exe'));
      assert.equal(x.workingDirectory, folder);
      assert.equal(x.atBoot, false);
      assert.equal(x.pids.length, 1);
      assert.ok(alive(x.pids[0]), `${x.name} runs`);
    }
    const reg = JSON.parse(fs.readFileSync(path.join(s.dir, 'r/qorv-win/registry.json'), 'utf8'));
    const entry = reg['HKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Quorvel'];
    assert.deepEqual(entry.InstallLocation, { type: 'REG_SZ', value: folder });
    assert.deepEqual(entry.QuorvelAtBoot, { type: 'REG_DWORD', value: 0 });
    assert.ok(entry.EstimatedSize.value > 100);
    // The page answers, and the runner's log is the launcher's.
    const answer = await fetch(url + '/v1/session');
    assert.equal(answer.status, 200);
    assert.ok(fs.existsSync(path.join(s.dir, 'l/qorv/logs/vantrel.log')));
    const pids = tasks.map((x) => x.pids[0]);

    const u = await run(path.join(folder, 'Quorvel-remove.exe'), ['--uninstall', '--quiet'], s.env);
    assert.equal(u.stderr, '');
    assert.equal(u.code, 0, u.stdout);
    assert.match(u.stdout, /Removed Quorvel\. Your crew, bots, and sign-in stay in %USERPROFILE%\\\.qorv\.\n$/);
    assert.deepEqual(s.tasks(), []);
    for (const pid of pids) await until(`launcher ${pid} to end`, () => !alive(pid));
    await until('the install folder to go', () => !fs.existsSync(folder));
    const after = JSON.parse(fs.readFileSync(path.join(s.dir, 'r/qorv-win/registry.json'), 'utf8'));
    assert.equal(after['HKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Quorvel'], undefined);
    assert.ok(fs.existsSync(path.join(s.dir, 'l/qorv/logs/qorv-base.log')), 'the logs stay');
  });

  test('at boot, the install hands over to an elevated copy that registers the boot tasks', { timeout: 120000,
    skip: process.getuid() !== 0 && 'the elevated copy needs root here' }, async (t) => {
    const s = setup();
    t.after(s.cleanup);
    // A pkexec that grants at once, and refuses to be asked twice.
    const bin = path.join(s.dir, 'bin');
    fs.mkdirSync(bin);
    fs.writeFileSync(path.join(bin, 'pkexec'), `#!/bin/sh\necho "$@" >> ${JSON.stringify(path.join(s.dir, 'pkexec.log'))}\n` +
      '[ -n "$PKEXEC_UID" ] && exit 126\nPKEXEC_UID=0 exec "$@"\n', { mode: 0o755 });
    const env = { ...s.env, PATH: `${bin}:${process.env.PATH}` };
    const folder = path.join(s.dir, 'Q');
    const r = await run(s.installer, ['--at-boot', '--dir', folder, '--no-open', '--no-desktop'], env);
    assert.equal(r.code, 0, r.stderr);
    assert.match(r.stdout, /^Asking Windows for administrator rights; the install continues in that window\.\n/);
    // The elevated copy runs on after this installer has ended.
    const asked = path.join(s.dir, 'pkexec.log');
    await until('pkexec to be asked', () => fs.existsSync(asked) && fs.readFileSync(asked, 'utf8').endsWith('\n'));
    assert.equal(fs.readFileSync(asked, 'utf8'), `${s.installer} --quiet --at-boot --dir ${folder} --no-desktop --no-open\n`);
    const installers = () => fs.readdirSync('/proc').filter((p) => /^\d+$/.test(p)).some((p) => {
      try { return fs.readlinkSync(`/proc/${p}/exe`) === s.installer; } catch { return false; }
    });
    await until('the elevated copy to finish', () => !installers() && s.tasks().length === 3, 90000);
    const byName = Object.fromEntries(s.tasks().map((x) => [x.name, x]));
    assert.equal(byName['\\Quorvel\\vantrel'].atBoot, true);
    assert.equal(byName['\\Quorvel\\qorv-base'].atBoot, true);
    assert.equal(byName['\\Quorvel\\desktop'].atBoot, false);
    assert.match(byName['\\Quorvel\\vantrel'].xml, /<LogonType>S4U<\/LogonType>/);
    const reg = JSON.parse(fs.readFileSync(path.join(s.dir, 'r/qorv-win/registry.json'), 'utf8'));
    assert.deepEqual(reg['HKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Quorvel'].QuorvelAtBoot,
      { type: 'REG_DWORD', value: 1 });
    const u = await run(path.join(folder, 'Quorvel-remove.exe'), ['--uninstall', '--quiet'], env);
    assert.equal(u.code, 0, u.stderr);
    assert.deepEqual(s.tasks(), []);
  });

  test('a refused elevation fails in words, and nothing is installed', { timeout: 60000 }, async (t) => {
    const s = setup();
    t.after(s.cleanup);
    const bin = path.join(s.dir, 'bin');
    fs.mkdirSync(bin);
    const env = { ...s.env, PATH: `${bin}:${process.env.PATH}` };
    const folder = path.join(s.dir, 'Q');
    // pkexec's own ways to say no: the dialog dismissed, the account not authorised, pkexec ended.
    for (const [how, script, cause] of [
      ['dismissed', 'exit 126', 'pkexec: exit status 126'],
      ['not authorised', 'exit 127', 'pkexec: exit status 127'],
      ['killed', 'kill -9 $$', 'pkexec: signal: killed'],
    ]) {
      fs.writeFileSync(path.join(bin, 'pkexec'), `#!/bin/sh\n${script}\n`, { mode: 0o755 });
      const r = await run(s.installer, ['--quiet', '--at-boot', '--dir', folder, '--no-open'], env);
      assert.equal(r.code, 1, how);
      assert.equal(r.stdout, 'Asking Windows for administrator rights; the install continues in that window.\n', how);
      assert.equal(r.stderr, `Quorvel: administrator rights were not given (${cause}); run it again without --at-boot ` +
        'to start Quorvel at sign-in instead\n', how);
      assert.equal(fs.existsSync(folder), false, how);
      assert.deepEqual(s.tasks(), [], how);
    }
  });

  test('a refused task registration asks for an administrator', { timeout: 60000 }, async (t) => {
    const s = setup();
    t.after(s.cleanup);
    const folder = path.join(s.dir, 'Q');
    const r = await run(s.installer, ['--quiet', '--dir', folder, '--no-open'], { ...s.env, FAKE_SCHTASKS_DENY: 'Create' });
    assert.equal(r.code, 1);
    assert.equal(r.stderr, 'Quorvel: Quorvel is set to start with the computer, so changing it needs an administrator\n');
    // The daemons that the install ended are started again through their old tasks.
    const runs = s.calls().filter((c) => c[0] === 'schtasks' && c[1] === '/Run').map((c) => c[3]);
    assert.deepEqual(runs, ['\\Quorvel\\vantrel', '\\Quorvel\\qorv-base']);
  });

  test('usage and refused options', async (t) => {
    const s = setup();
    t.after(s.cleanup);
    const h = await run(s.installer, ['/?'], s.env);
    assert.equal(h.code, 0);
    assert.equal(h.stdout.length, 966);
    assert.match(h.stdout, /^Quorvel for Windows: installs qorv-base and vantrel/);
    const b = await run(s.installer, ['--quiet', '--Bogus'], s.env);
    assert.equal(b.code, 1);
    assert.equal(b.stderr, 'Quorvel: unknown option --Bogus\n');
  });
});
