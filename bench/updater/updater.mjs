// A copy of the built base in a throw-away folder with four more programs beside it, each about
// 40 MB, all equal to the test feed's builds, so a check hashes everything and finds nothing to
// do. Median of several checks against the median of the floor, with the ratio to baseline.json.
import { spawn, execFileSync } from 'node:child_process';
import { request } from 'node:http';
import { connect } from 'node:net';
import { appendFileSync, copyFileSync, chmodSync, existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { randomBytes } from 'node:crypto';
import { join, dirname } from 'node:path';
import { fileURLToPath } from 'node:url';
import { setTimeout as sleep } from 'node:timers/promises';

const [buildDir, sourceDir] = process.argv.slice(2);
const here = dirname(fileURLToPath(import.meta.url));
const built = join(buildDir, 'qorv-base/cmd/qorv-base/qorv-base');
if (!existsSync(built)) throw new Error(`bench updater: ${built} is missing`);
const { startFeed } = await import(join(sourceDir, 'tests/fakes/update-feed/feed.mjs'));

const size = 40 << 20;
const dir = mkdtempSync('/tmp/qu-');
const app = join(dir, 'app');
for (const d of ['app', 'home', 'local', 'config']) mkdirSync(join(dir, d));
const pad = (file) => {
  const have = readFileSync(file).length;
  if (have < size) appendFileSync(file, randomBytes(size - have));
};
const base = join(app, 'qorv-base');
copyFileSync(built, base);
chmodSync(base, 0o755);
pad(base);
// The runner: a script that answers version, with bytes after its exit.
writeFileSync(join(app, 'vantrel.exe'), '#!/bin/sh\necho "vantrel version 1.0"\nexit 0\n', { mode: 0o755 });
pad(join(app, 'vantrel.exe'));
const files = { 'qorv-base': base, vantrel: join(app, 'vantrel.exe') };
for (const [key, name] of [['qorv-win-desktop', 'qorv-win-desktop.exe'], ['qorv-win-run', 'Quorvel-run.exe'], ['qorv-win-app', 'Quorvel.exe']]) {
  writeFileSync(join(app, name), randomBytes(size), { mode: 0o755 });
  files[key] = join(app, name);
}
const feed = await startFeed();
for (const [key, file] of Object.entries(files)) feed.publish('stable', key, { version: '1', data: readFileSync(file) });

const sock = join(dir, 'b.sock');
const env = {
  PATH: '/usr/bin:/bin',
  HOME: dir,
  QORV_BASE_HOME: join(dir, 'home'),
  LOCALAPPDATA: join(dir, 'local'),
  XDG_CONFIG_HOME: join(dir, 'config'),
  XDG_CACHE_HOME: join(dir, 'cache'),
  QORV_BASE_HOST: `unix://${sock}`,
  VANTREL_HOST: `unix://${join(dir, 'v.sock')}`,
  QORV_HUB_URL: feed.url,
};
function api(method, path) {
  return new Promise((resolve, reject) => {
    const req = request({ socketPath: sock, method, path, headers: { host: 'qorv-base' } }, (res) => {
      let data = '';
      res.setEncoding('utf8');
      res.on('data', (d) => (data += d));
      res.on('end', () => resolve({ status: res.statusCode, json: JSON.parse(data) }));
    });
    req.on('error', reject);
    req.end();
  });
}
const accepts = (path) =>
  new Promise((r) => {
    const s = connect(path);
    s.once('connect', () => (s.destroy(), r(true)));
    s.once('error', () => r(false));
  });
const child = spawn(base, ['daemon', '--http', '127.0.0.1:0'], { env, stdio: ['ignore', 'ignore', 'ignore'] });
process.on('exit', () => {
  child.kill('SIGKILL');
  rmSync(dir, { recursive: true, force: true });
});
for (let i = 0; !(await accepts(sock)); i++) {
  if (i > 2000) throw new Error('bench updater: the base did not start');
  await sleep(5);
}

const now = () => Number(process.hrtime.bigint()) / 1e6;
const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const rounds = 7;

const check = async () => {
  const t0 = now();
  const r = await api('POST', '/v1/update/check');
  const ms = now() - t0;
  const st = r.json;
  if (st.error || st.available || Object.values(st.programs).some((p) => p.note || p.update) || Object.keys(st.programs).length !== 5)
    throw new Error(`bench updater: the check did not find five programs up to date: ${JSON.stringify(st)}`);
  return ms;
};
const floor = async () => {
  const t0 = now();
  execFileSync('sha256sum', Object.values(files));
  execFileSync(files.vantrel, ['version']);
  await (await fetch(`${feed.url}/api/v1/version?channel=stable`)).text();
  return now() - t0;
};
await check();
await floor();
const checks = [], floors = [];
for (let i = 0; i < rounds; i++) {
  checks.push(await check());
  floors.push(await floor());
}

const baseline = JSON.parse(readFileSync(join(here, 'baseline.json'), 'utf8'));
const figures = { checkMedianMs: median(checks), floorMedianMs: median(floors) };
figures.ratioToFloor = figures.checkMedianMs / figures.floorMedianMs;
for (const [k, v] of Object.entries(figures)) {
  const b = baseline[k];
  console.log(`${k}: ${v.toFixed(2)}${b ? ` (baseline ${b}, ratio ${(v / b).toFixed(2)})` : ''}`);
}
console.log(`goal: ratioToFloor at most 1.5: ${figures.ratioToFloor <= 1.5 ? 'met' : 'NOT met'}`);
await feed.close();
process.exit(0);
