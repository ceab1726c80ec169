// Driver of bench/files/run.sh: starts a daemon in a throw-away home, makes the fixtures, times
// the three requests over the local socket and samples the daemon's resident memory meanwhile.
import { spawn, spawnSync } from 'node:child_process';
import fs from 'node:fs';
import http from 'node:http';
import path from 'node:path';

const [bin, baselineFile] = process.argv.slice(2);
if (!fs.existsSync(bin)) {
  console.error(`bench: ${bin} is not built`);
  process.exit(1);
}
const tmp = fs.mkdtempSync('/tmp/qf-');
const socket = path.join(tmp, 'b.sock');
const env = {
  PATH: process.env.PATH,
  HOME: tmp,
  QORV_BASE_HOME: path.join(tmp, 'home'),
  LOCALAPPDATA: path.join(tmp, 'local'),
  XDG_CONFIG_HOME: path.join(tmp, 'config'),
  QORV_BASE_HOST: `unix://${socket}`,
  VANTREL_HOST: `unix://${path.join(tmp, 'v.sock')}`,
};
const daemon = spawn(bin, ['daemon', '--http', '127.0.0.1:0'], { env, stdio: 'ignore' });
const cleanup = () => {
  daemon.kill('SIGTERM');
  fs.rmSync(tmp, { recursive: true, force: true });
};
process.on('exit', cleanup);

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
for (let i = 0; i < 400 && !fs.existsSync(socket); i++) await sleep(25);

function rssKiB() {
  const m = /VmRSS:\s+(\d+)/.exec(fs.readFileSync(`/proc/${daemon.pid}/status`, 'utf8'));
  return m ? Number(m[1]) : 0;
}

// curl reads faster than Node does, so it is the client when it is there.
const curl = spawnSync('sh', ['-c', 'command -v curl']).stdout.toString().trim();

function get(p) {
  if (curl) {
    return new Promise((resolve, reject) => {
      const c = spawn(curl, ['-sf', '--unix-socket', socket, `http://qorv-base${p}`, '-o', '/dev/null', '-w', '%{size_download}']);
      let out = '';
      c.stdout.on('data', (d) => (out += d));
      c.on('close', (code) => (code === 0 ? resolve(Number(out)) : reject(new Error(`${p}: curl ${code}`))));
    });
  }
  return new Promise((resolve, reject) => {
    http.get({ socketPath: socket, host: 'qorv-base', path: p, agent: false }, (res) => {
      let n = 0;
      res.on('data', (c) => (n += c.length));
      res.on('end', () => (res.statusCode === 200 ? resolve(n) : reject(new Error(`${p}: ${res.statusCode}`))));
    }).on('error', reject);
  });
}

// One GET over the socket with its body discarded: { ms, bytes, peakKiB }.
async function timed(p) {
  let peak = rssKiB();
  const sampler = setInterval(() => (peak = Math.max(peak, rssKiB())), 10);
  const t0 = process.hrtime.bigint();
  const bytes = await get(p);
  const ms = Number(process.hrtime.bigint() - t0) / 1e6;
  clearInterval(sampler);
  return { ms, bytes, peakKiB: Math.max(peak, rssKiB()) };
}
const q = (p) => encodeURIComponent(p);

const many = path.join(tmp, 'many');
fs.mkdirSync(many);
for (let i = 0; i < 10000; i++) fs.writeFileSync(path.join(many, `file-${i}.txt`), `small file ${i}\n`.repeat(8));
const big = path.join(tmp, 'big.bin');
spawnSync('dd', ['if=/dev/zero', `of=${big}`, 'bs=1M', 'count=1024', 'status=none']);

const runs = [];
for (let i = 0; i < 5; i++) runs.push(await timed(`/v1/files/list?path=${q(many)}`));
runs.sort((a, b) => a.ms - b.ms);
const list = runs[2];

const secondsOf = (cmd) => {
  const t0 = process.hrtime.bigint();
  spawnSync('sh', ['-c', cmd, 'sh', big]);
  return Number(process.hrtime.bigint() - t0) / 1e9;
};
secondsOf('cat "$1" > /dev/null');
const catMBs = 1024 / secondsOf('cat "$1" > /dev/null');
const pipeMBs = 1024 / secondsOf('cat "$1" | cat > /dev/null');
const down = await timed(`/v1/files/download?path=${q(big)}`);
const downMBs = down.bytes / 1048576 / (down.ms / 1000);
const zip = await timed(`/v1/files/download?path=${q(many)}`);

const base = JSON.parse(fs.readFileSync(baselineFile, 'utf8'));
const figures = [
  ['listMs', 'list a folder of 10,000 entries', list.ms, 'ms', false],
  ['listPeakKiB', 'resident memory while listing', list.peakKiB, 'KiB', false],
  ['downloadMBs', 'download a 1 GB file', downMBs, 'MB/s', true],
  ['downloadOfCat', 'download throughput over cat to /dev/null', downMBs / catMBs, 'x', true],
  ['downloadPeakKiB', 'resident memory while downloading', down.peakKiB, 'KiB', false],
  ['zipMs', 'zip a folder of 10,000 small files', zip.ms, 'ms', false],
  ['zipPeakKiB', 'resident memory while zipping', zip.peakKiB, 'KiB', false],
];
for (const [key, label, value, unit, higher] of figures) {
  const b = base[key];
  const shown = unit === 'x' ? value.toFixed(2) : Math.round(value);
  console.log(`${label}: ${shown} ${unit} (${(b ? value / b : 0).toFixed(2)}x baseline ${b} ${unit}; ${higher ? 'higher' : 'lower'} is better)`);
}
console.log(`floors: cat to /dev/null ${Math.round(catMBs)} MB/s, cat through a pipe ${Math.round(pipeMBs)} MB/s; client ${curl ? 'curl' : 'node'}`);
process.exit(0);
