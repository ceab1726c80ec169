// Driver of bench/appwindow/run.sh: a base in a throw-away home that writes its page file into
// the per-account folder, and alternated rounds of the app's start and of the floor.
import { spawn, spawnSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { startBase } from '../lib/base.mjs';

const [build, baselineFile, tmp] = process.argv.slice(2);
const program = path.join(build, 'qorv-base/cmd/qorv-base/qorv-base');
const app = path.join(build, 'qorv-win/app/Quorvel');
for (const p of [program, app]) if (!fs.existsSync(p)) {
  console.error(`bench: ${p} is not built`);
  process.exit(1);
}
// The base's socket, and so its page file, in the per-account folder, where the app looks.
const account = path.join(tmp, 'local', 'qorv');
const base = await startBase(program, tmp, { socket: path.join(account, 'b.sock') });
const env = base.env;
const page = { url: base.url };
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

function records(file) {
  return fs.existsSync(file) ? fs.readFileSync(file, 'utf8').trim().split('\n').filter(Boolean).map((l) => JSON.parse(l)) : [];
}

async function appRound(i) {
  const record = path.join(tmp, `w${i}.jsonl`);
  const started = Date.now();
  const p = spawn(app, [], { env: { ...env, QORV_WINDOW_RECORD: record }, stdio: 'ignore' });
  let nav;
  for (const end = Date.now() + 20000; !nav; await sleep(2)) {
    if (Date.now() > end) throw new Error('bench: the app did not navigate');
    nav = records(record).find((r) => r.op === 'navigate');
  }
  p.kill('SIGTERM');
  await new Promise((r) => p.on('close', r));
  return nav.at - started;
}

function floorRound() {
  const started = performance.now();
  spawnSync('/bin/true');
  spawnSync('curl', ['-s', '-o', '/dev/null', `${page.url}/v1/instance?challenge=${'ab'.repeat(16)}`]);
  return performance.now() - started;
}

const median = (xs) => xs.sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const a = [], f = [];
for (let i = 0; i < 15; i++) {
  a.push(await appRound(i));
  f.push(floorRound());
}
const baseline = JSON.parse(fs.readFileSync(baselineFile, 'utf8'));
const ma = median(a), mf = median(f);
console.log(`app_first_navigation_ms ${ma.toFixed(1)} (baseline ${baseline.firstNavigationMs}, ratio ${(ma / baseline.firstNavigationMs).toFixed(2)})`);
console.log(`app_of_floor ${(ma / mf).toFixed(2)} (floor ${mf.toFixed(1)} ms; goal <= ${baseline.ofFloor})`);
process.exit(0);
