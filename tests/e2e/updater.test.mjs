// The self-updater against the test feed, with a copy of the built base run from a throw-away
// folder laid out as the installer lays it out, a small script as the runner, and the Windows
// stand-ins (schtasks, a logging PowerShell) under SystemRoot.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { copyFileSync, existsSync, mkdirSync, readFileSync, readdirSync, rmSync, writeFileSync, chmodSync } from 'node:fs';
import { join, resolve } from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';
import { makeHome, program, readPage, socketAccepts, startProcess, freePort, sourceDir, until } from './lib/harness.mjs';
import { send } from './lib/request.mjs';
import { startFeed, sha256, platform } from '../fakes/update-feed/feed.mjs';

const fakes = resolve(sourceDir, 'tests/fakes/schtasks');
const runnerScript = (version) => `#!/bin/sh\n[ "$1" = version ] && echo "vantrel version ${version}"\nexit 0\n`;

// An installation: the base's copy, vantrel.exe and whatever extra files the test names.
async function install(t, { files = {}, feed: given, hubURL } = {}) {
  const feed = given ?? (await startFeed());
  if (!given) t.after(() => feed.close());
  const home = makeHome();
  const app = join(home.dir, 'app');
  mkdirSync(app);
  const baseFile = join(app, 'qorv-base');
  copyFileSync(program('qorv-base'), baseFile);
  chmodSync(baseFile, 0o755);
  writeFileSync(join(app, 'vantrel.exe'), runnerScript('1.0'), { mode: 0o755 });
  for (const [name, data] of Object.entries(files)) writeFileSync(join(app, name), data, { mode: 0o755 });
  const win = join(home.dir, 'win');
  const sys32 = join(win, 'System32');
  mkdirSync(join(sys32, 'WindowsPowerShell', 'v1.0'), { recursive: true });
  writeFileSync(join(sys32, 'schtasks.exe'), `#!/bin/sh\nexec node ${JSON.stringify(join(fakes, 'schtasks.mjs'))} "$@"\n`, { mode: 0o755 });
  writeFileSync(join(sys32, 'WindowsPowerShell', 'v1.0', 'powershell.exe'),
    `#!/bin/sh\nfor a in "$@"; do printf '%s\\n' "$a" >> ${JSON.stringify(join(win, 'powershell.log'))}; done\n`, { mode: 0o755 });
  const env = { QORV_HUB_URL: hubURL ?? feed.url, SystemRoot: win, APPDATA: join(home.dir, 'roaming'), PATH: '/usr/bin:/bin' };
  const inst = {
    feed, home, app, baseFile, win, env,
    calls: () => existsSync(join(win, 'calls.log')) ? readFileSync(join(win, 'calls.log'), 'utf8').trim().split('\n').map((l) => JSON.parse(l)) : [],
    task: (name, command = '/bin/true') => {
      mkdirSync(join(win, 'Tasks'), { recursive: true });
      writeFileSync(join(win, 'Tasks', encodeURIComponent(name) + '.json'),
        JSON.stringify({ name, command, arguments: '', workingDirectory: app, pids: [] }));
    },
  };
  inst.local = (method, path, body) => send({ socket: home.socket, method, path, headers: body ? { 'content-type': 'application/json' } : {}, body: body ? JSON.stringify(body) : undefined });
  inst.page = (method, path, body) => send({ url: inst.base.url, method, path, headers: body ? { 'content-type': 'application/json' } : {}, body: body ? JSON.stringify(body) : undefined });
  inst.start = async () => {
    const port = await freePort();
    inst.base = await startProcess(baseFile, ['daemon', '--http', `127.0.0.1:${port}`], {
      home, env, t,
      ready: async (p) => {
        const page = readPage(home.pageFile);
        return page?.url && page.pid === p.child.pid && (await socketAccepts(home.socket)) ? page.url : null;
      },
    });
    inst.base.url = inst.base.ready;
    return inst.base;
  };
  return inst;
}

// The installed files as the hub's builds: each published with the file's own bytes.
function publishInstalled(inst, channel = 'stable', keys = { 'qorv-base': 'qorv-base', vantrel: 'vantrel.exe' }) {
  for (const [key, file] of Object.entries(keys)) inst.feed.publish(channel, key, { version: `${key}-1`, data: readFileSync(join(inst.app, file)) });
}

const temporaries = (dir) => readdirSync(dir).filter((f) => f.includes('-update-'));

test('the manifest cases: equal, different, upper-case and missing digests, no runner, the launcher and its app', async (t) => {
  const inst = await install(t, { files: { 'Quorvel-run.exe': 'launcher v1', 'qorv-win-desktop.exe': 'desktop v1' } });
  publishInstalled(inst);
  inst.feed.publish('stable', 'qorv-win-run', { version: 'run-1', data: 'launcher v1' });
  inst.feed.publish('stable', 'qorv-win-desktop', { version: 'desk-1', data: 'desktop v1' });
  await inst.start();
  const check = async () => (await inst.local('POST', '/v1/update/check')).json;

  let st = await check();
  assert.equal(st.supported, true);
  assert.equal(st.hub, inst.feed.url);
  assert.equal(st.channel, 'stable');
  assert.equal(st.available, false);
  assert.ok(st.checkedAt);
  assert.deepEqual(Object.keys(st.programs).sort(), ['qorv-base', 'qorv-win-app', 'qorv-win-desktop', 'qorv-win-run', 'vantrel']);
  assert.deepEqual(st.programs.vantrel, { path: join(inst.app, 'vantrel.exe'), version: '1.0', latest: 'vantrel-1', update: false, from: 'stable' });
  assert.equal(st.programs['qorv-win-run'].version, 'run-1', 'an optional program equal to the hub build shows its version');
  assert.deepEqual(st.programs['qorv-win-app'], { path: join(inst.app, 'Quorvel.exe'), update: false, note: 'not installed; the stable channel has no build of it yet' });
  assert.match(st.programs['qorv-base'].version, /^\d{6}-[0-9a-f]{7}/);

  const cases = [
    ['a different build', () => inst.feed.publish('stable', 'vantrel', { version: 'v2', data: runnerScript('2.0') }),
      (s) => { assert.equal(s.available, true); assert.equal(s.programs.vantrel.update, true); assert.equal(s.programs.vantrel.latest, 'v2'); }],
    ['an upper-case digest', () => inst.feed.publish('stable', 'vantrel', { version: 'v1', data: readFileSync(join(inst.app, 'vantrel.exe')), digest: sha256(readFileSync(join(inst.app, 'vantrel.exe'))).toUpperCase() }),
      (s) => assert.equal(s.programs.vantrel.update, true)],
    ['no entry', () => inst.feed.unpublish('stable', 'vantrel'),
      (s) => assert.deepEqual(s.programs.vantrel, { path: join(inst.app, 'vantrel.exe'), version: '1.0', update: false, note: 'the hub has no build of it' })],
    ['no build for this platform', () => inst.feed.publish('stable', 'vantrel', { version: 'v1', data: 'x', platform: 'windows-amd64' }),
      (s) => assert.equal(s.programs.vantrel.note, 'the hub has no build of it')],
    ['the app window offered with the launcher', () => inst.feed.publish('stable', 'qorv-win-app', { version: 'app-1', data: 'app' }),
      (s) => assert.deepEqual(s.programs['qorv-win-app'], { path: join(inst.app, 'Quorvel.exe'), latest: 'app-1', update: true, install: true, note: 'not installed yet; Update now installs it', from: 'stable' })],
    ['no runner', () => rmSync(join(inst.app, 'vantrel.exe')),
      (s) => assert.deepEqual(s.programs.vantrel, { latest: 'v1', update: false, note: 'not found', from: 'stable' })],
    ['the launcher gone: no app window offered', () => rmSync(join(inst.app, 'Quorvel-run.exe')),
      (s) => { assert.equal(s.programs['qorv-win-app'], undefined); assert.equal(s.programs['qorv-win-run'], undefined); }],
  ];
  for (const [name, change, expect] of cases) {
    change();
    st = await check();
    assert.equal(st.error, undefined, `${name}: ${st.error}`);
    expect(st);
  }

  const failures = [
    ['500', () => { inst.feed.manifestStatus = 500; }, 'the hub answered HTTP 500'],
    ['not JSON', () => { inst.feed.manifestStatus = 200; inst.feed.manifestBody = '<html>'; }, "invalid character '<' looking for beginning of value"],
    ['over 1 MiB', () => { inst.feed.manifestBody = JSON.stringify({ programs: {}, pad: 'x'.repeat(1 << 20) }); }, 'unexpected end of JSON input'],
  ];
  for (const [name, change, error] of failures) {
    change();
    st = await check();
    assert.equal(st.error, error, name);
    assert.equal(st.available, false);
    assert.deepEqual(st.programs, {});
  }
  assert.equal((await inst.local('GET', '/v1/health')).status, 200, 'the base serves on');
  await inst.feed.close();
  st = await check();
  assert.match(st.error, /^the hub is unreachable: Get "http:\/\/127\.0\.0\.1:\d+\/api\/v1\/version\?channel=stable": /);
});

test('updates: already up to date, a checksum mismatch, a runner-only update on nightly, the channel route', async (t) => {
  const inst = await install(t);
  publishInstalled(inst);
  inst.task('\\Quorvel\\vantrel');
  await inst.start();
  const configFile = join(inst.home.base, 'config.json');
  writeFileSync(configFile, JSON.stringify({ publicURL: 'https://keep.example' }));

  let r = await inst.local('POST', '/v1/update');
  assert.equal(r.status, 403);
  assert.equal(r.json.message, 'only the operator page starts an update');
  r = await inst.page('POST', '/v1/update');
  assert.equal(r.status, 502);
  assert.equal(r.json.message, 'already up to date');

  // The channel: refusals change nothing.
  const before = readFileSync(configFile, 'utf8');
  for (const [how, body, status, message] of [
    ['local', { channel: 'nightly' }, 403, 'only the operator page picks the update channel'],
    ['page', { channel: 'weekly' }, 400, 'the channel is stable or nightly'],
    ['page', { channel: 'nightly', extra: true }, 400, 'invalid JSON'],
  ]) {
    r = await inst[how]('POST', '/v1/update/channel', body);
    assert.equal(r.status, status);
    assert.equal(r.json.message, message);
  }
  assert.equal(readFileSync(configFile, 'utf8'), before);
  r = await inst.page('POST', '/v1/update/channel', { channel: ' Nightly ' });
  assert.equal(r.status, 200, r.text);
  assert.equal(r.json.channel, 'nightly');
  let saved = JSON.parse(readFileSync(configFile, 'utf8'));
  assert.equal(saved.publicURL, 'https://keep.example', 'the other fields stay');
  assert.equal(saved.updateChannel, 'nightly');
  assert.ok(inst.feed.requests.some((q) => q.path === '/api/v1/version?channel=nightly'));

  // A wrong digest: the download is discarded and the runner stays.
  const old = readFileSync(join(inst.app, 'vantrel.exe'));
  inst.feed.publish('nightly', 'vantrel', { version: 'n2', data: runnerScript('2.0'), digest: sha256('something else') });
  r = await inst.page('POST', '/v1/update');
  assert.equal(r.status, 502);
  assert.equal(r.json.message, 'vantrel: checksum mismatch; the download was discarded');
  assert.deepEqual(readFileSync(join(inst.app, 'vantrel.exe')), old);
  assert.deepEqual(temporaries(inst.app), []);

  // The nightly runner: downloaded from /downloads/nightly/, swapped, its task restarted.
  inst.feed.publish('nightly', 'vantrel', { version: 'n2', data: runnerScript('2.0') });
  r = await inst.page('POST', '/v1/update');
  assert.equal(r.status, 200, r.text);
  assert.equal(r.json.restarting, false);
  assert.equal(r.json.status.applying, false);
  assert.equal(r.json.status.available, false, 'the status comes from the check after the swap');
  assert.equal(r.json.status.programs.vantrel.version, '2.0');
  assert.ok(inst.feed.requests.some((q) => q.path === `/downloads/nightly/vantrel-${platform}`));
  assert.equal(readFileSync(join(inst.app, 'vantrel.exe'), 'utf8'), runnerScript('2.0'));
  assert.deepEqual(readFileSync(join(inst.app, 'vantrel.exe.old')), old);
  assert.deepEqual(inst.calls().filter((c) => c[0] === 'schtasks').map((c) => c.slice(1).join(' ')),
    ['/Query /TN \\Quorvel\\vantrel', '/End /TN \\Quorvel\\vantrel', '/Run /TN \\Quorvel\\vantrel']);
  assert.match(inst.base.stderr, /updated vantrel at .*vantrel\.exe/);
  r = await inst.page('POST', '/v1/update/channel', { channel: 'stable' });
  assert.equal(r.status, 200);
  saved = JSON.parse(readFileSync(configFile, 'utf8'));
  assert.equal(saved.publicURL, 'https://keep.example');
  assert.ok(!('updateChannel' in saved), 'stable leaves updateChannel out');

  // A channel that cannot be saved: 500, and later checks keep the old channel.
  writeFileSync(configFile, '{"publicURL": ');
  r = await inst.page('POST', '/v1/update/channel', { channel: 'nightly' });
  assert.equal(r.status, 500);
  assert.equal(readFileSync(configFile, 'utf8'), '{"publicURL": ');
  assert.match(r.json.message, /^could not save the channel: /);
  assert.equal((await inst.local('POST', '/v1/update/check')).json.channel, 'stable');
});

test('a second update while one runs, and a build over 256 MiB, leave no temporary file', async (t) => {
  const inst = await install(t);
  publishInstalled(inst);
  await inst.start();
  inst.feed.publish('stable', 'vantrel', { version: 'v2', data: Buffer.alloc(4 << 20, 7) });
  inst.feed.slowMs = 20;
  const first = inst.page('POST', '/v1/update');
  await until(() => inst.feed.requests.some((q) => q.path.startsWith('/downloads/')), 'the first download');
  const second = await inst.page('POST', '/v1/update');
  assert.equal(second.status, 502);
  assert.equal(second.json.message, 'an update is already running');
  assert.equal((await inst.local('GET', '/v1/update')).json.applying, true);
  const r = await first;
  assert.equal(r.status, 200, r.text);
  assert.equal(r.json.status.applying, false);

  inst.feed.slowMs = 0;
  inst.feed.publish('stable', 'vantrel', { version: 'v3', data: 'three' });
  inst.feed.hugeBytes = (256 << 20) + 1;
  inst.feed.noLength = true;
  const big = await inst.page('POST', '/v1/update');
  assert.equal(big.status, 502);
  assert.equal(big.json.message, 'vantrel: download: the build is over 256 MiB');
  assert.deepEqual(temporaries(inst.app), []);
  assert.equal(readFileSync(join(inst.app, 'vantrel.exe')).length, 4 << 20, 'the installed runner stays');
});

test('a feed over plain http off this computer is refused before any request', async (t) => {
  const inst = await install(t, { hubURL: 'http://feed.example.test' });
  await inst.start();
  const st = (await inst.local('POST', '/v1/update/check')).json;
  assert.equal(st.hub, 'http://feed.example.test');
  assert.equal(st.error, 'the hub address "http://feed.example.test" must use https (plain http only on a loopback address)');
  assert.deepEqual(inst.feed.requests, []);
});

test('base and runner updated: the runner\'s task restarts and the base restarts into the new file', async (t) => {
  const inst = await install(t);
  publishInstalled(inst);
  inst.task('\\Quorvel\\vantrel');
  const first = await inst.start();
  // A new build of the base that still runs: the same program with bytes after its end.
  const next = Buffer.concat([readFileSync(inst.baseFile), Buffer.from('\n# next build\n')]);
  inst.feed.publish('stable', 'qorv-base', { version: 'b2', data: next });
  inst.feed.publish('stable', 'vantrel', { version: 'v2', data: runnerScript('2.0') });
  const r = await inst.page('POST', '/v1/update');
  assert.equal(r.status, 200, r.text);
  assert.equal(r.json.restarting, true);
  assert.equal(r.json.status.applying, false);
  assert.equal(r.json.status.programs['qorv-base'].update, true, 'the status of the check before the swap');
  assert.deepEqual(readFileSync(inst.baseFile), next);
  // The old file waits beside the new one until the restarted base cleans it up, which may
  // already have happened on a busy machine.
  assert.ok(existsSync(inst.baseFile + '.old') || first.exited, 'the previous build is kept until the restart');
  assert.ok(inst.calls().some((c) => c[0] === 'schtasks' && c[1] === '/Run' && c[3] === '\\Quorvel\\vantrel'));
  // The old process ends and the copy it started serves in its place, from the new file.
  await until(() => first.exited, 'the old base to end');
  const page = await until(() => { const p = readPage(inst.home.pageFile); return p?.pid && p.pid !== first.child.pid && p.url && p; }, 'the new base');
  t.after(() => { try { process.kill(page.pid, 'SIGTERM'); } catch {} });
  await until(async () => (await inst.local('GET', '/v1/health')).status === 200, 'the new base to answer');
  await until(() => !existsSync(inst.baseFile + '.old'), 'the clean-up at the new start');
  const st = (await inst.local('POST', '/v1/update/check')).json;
  assert.equal(st.available, false);
});

test('the desktop helper and a new app window: its task restarts, the Start menu gets its shortcut', async (t) => {
  const inst = await install(t, { files: { 'Quorvel-run.exe': 'launcher v1', 'qorv-win-desktop.exe': 'desktop v1' } });
  publishInstalled(inst, 'stable', { 'qorv-base': 'qorv-base', vantrel: 'vantrel.exe', 'qorv-win-run': 'Quorvel-run.exe' });
  inst.feed.publish('stable', 'qorv-win-desktop', { version: 'desk-2', data: 'desktop v2' });
  inst.feed.publish('stable', 'qorv-win-app', { version: 'app-1', data: 'app v1' });
  inst.task('\\Quorvel\\desktop');
  const menu = join(inst.env.APPDATA, 'Microsoft', 'Windows', 'Start Menu', 'Programs');
  mkdirSync(menu, { recursive: true });
  writeFileSync(join(menu, 'Quorvel.url'), '[InternetShortcut]\nURL=http://127.0.0.1:3970/\n');
  await inst.start();
  const r = await inst.page('POST', '/v1/update');
  assert.equal(r.status, 200, r.text);
  assert.equal(r.json.restarting, false);
  assert.ok(r.json.status.desktopUpdated, 'the status tells when the desktop helper changed');
  assert.equal(readFileSync(join(inst.app, 'qorv-win-desktop.exe'), 'utf8'), 'desktop v2');
  assert.equal(readFileSync(join(inst.app, 'Quorvel.exe'), 'utf8'), 'app v1');
  assert.equal(r.json.status.programs['qorv-win-app'].version, 'app-1');
  assert.deepEqual(inst.calls().filter((c) => c[0] === 'schtasks').map((c) => c.slice(1).join(' ')),
    ['/Query /TN \\Quorvel\\desktop', '/End /TN \\Quorvel\\desktop', '/Run /TN \\Quorvel\\desktop']);
  const ps = readFileSync(join(inst.win, 'powershell.log'), 'utf8').split('\n');
  assert.deepEqual(ps.slice(0, 5), ['-NoProfile', '-NonInteractive', '-ExecutionPolicy', 'Bypass', '-Command']);
  assert.equal(ps[5], "$ErrorActionPreference = 'Stop'; $s = (New-Object -ComObject WScript.Shell).CreateShortcut(" +
    `'${join(menu, 'Quorvel.lnk')}'); $s.TargetPath = '${join(inst.app, 'Quorvel.exe')}'; $s.WorkingDirectory = '${inst.app}'; ` +
    `$s.IconLocation = '${join(menu, 'Quorvel.ico')},0'; $s.Description = 'Quorvel'; $s.Save()`);
  assert.ok(!existsSync(join(menu, 'Quorvel.url')), 'the page shortcut gives way');
  assert.match(inst.base.stderr, /updated the bots' desktop; bots that use it pick it up when they are stopped and started again/);
});
