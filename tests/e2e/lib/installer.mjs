// The Linux installer laid out as the build lays it out, with a stand-in Windows folder whose
// schtasks and taskkill are the fakes, in a throw-away folder.
import fs from 'node:fs';
import path from 'node:path';
import { buildDir } from '../daemon_harness.mjs';
import { removeAtEnd } from './harness.mjs';

const fakes = path.resolve(process.env.QORV_SOURCE ?? path.join(import.meta.dirname, '../../..'), 'tests/fakes/schtasks');

export function setup() {
  const dir = fs.mkdtempSync('/tmp/qi-');
  const win = path.join(dir, 'win');
  const sys32 = path.join(win, 'System32');
  fs.mkdirSync(sys32, { recursive: true });
  for (const tool of ['schtasks', 'taskkill']) {
    fs.writeFileSync(path.join(sys32, `${tool}.exe`), `#!/bin/sh\nexec node ${JSON.stringify(path.join(fakes, tool + '.mjs'))} "$@"\n`, { mode: 0o755 });
  }
  // The installer with its payload beside it, as the build lays it out; the program that this
  // system does not build yet is a small stand-in.
  const dl = path.join(dir, 'dl');
  const payload = path.join(dl, 'payload');
  fs.mkdirSync(payload, { recursive: true });
  fs.copyFileSync(path.join(buildDir, 'qorv-win/qorv-win'), path.join(dl, 'Quorvel-x64.exe'));
  fs.chmodSync(path.join(dl, 'Quorvel-x64.exe'), 0o755);
  for (const f of ['Quorvel-run.exe', 'vantrel.exe', 'qorv-base.exe', 'qorv-win-desktop.exe', 'icon.png']) {
    fs.symlinkSync(fs.realpathSync(path.join(buildDir, 'qorv-win/payload', f)), path.join(payload, f));
  }
  // The app window's stand-in notes how it was started when QORV_TEST_APP_LOG names a file.
  fs.writeFileSync(path.join(payload, 'Quorvel.exe'),
    '#!/bin/sh\n[ -n "$QORV_TEST_APP_LOG" ] && printf \'%s\\n\' "$*" >> "$QORV_TEST_APP_LOG"\nexit 0\n', { mode: 0o755 });
  const env = { ...process.env, SystemRoot: win, LOCALAPPDATA: path.join(dir, 'l'), APPDATA: path.join(dir, 'r'),
    HOME: path.join(dir, 'h'), XDG_CONFIG_HOME: path.join(dir, 'r'),
    // The installed base's update check stays on this computer: nothing listens there.
    QORV_HUB_URL: 'http://127.0.0.1:9' };
  for (const v of ['QORV_LAUNCHER', 'INVOCATION_ID', 'QORV_BASE_HOME', 'QORV_BASE_HOST', 'VANTREL_HOST', 'QORV_BASE_CONFIG',
    'QORV_BASE_DB', 'FAKE_SCHTASKS_DENY', 'PKEXEC_UID', 'SUDO_UID']) delete env[v];
  const tasks = () => fs.existsSync(path.join(win, 'Tasks'))
    ? fs.readdirSync(path.join(win, 'Tasks')).map((f) => JSON.parse(fs.readFileSync(path.join(win, 'Tasks', f), 'utf8'))) : [];
  const calls = () => fs.existsSync(path.join(win, 'calls.log'))
    ? fs.readFileSync(path.join(win, 'calls.log'), 'utf8').trim().split('\n').map((l) => JSON.parse(l)) : [];
  // What the tasks started goes with the folder, once the file's tests are done (removeAtEnd).
  removeAtEnd(dir);
  const cleanup = () => {
    for (const t of tasks()) for (const pid of t.pids) try { process.kill(pid, 'SIGKILL'); } catch {}
  };
  return { dir, dl, env, tasks, calls, cleanup, installer: path.join(dl, 'Quorvel-x64.exe') };
}
