// Driver of bench/shells/run.sh: starts a daemon in a throw-away home, signs in on its page
// listener, opens a shell's terminal socket and times a large `cat` and single keystrokes.
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { startBase, until as untilFor } from '../lib/base.mjs';

const [bin, baselineFile, tmp, wsModule] = process.argv.slice(2);
if (!fs.existsSync(bin)) {
  console.error(`bench: ${bin} is not built`);
  process.exit(1);
}
const { default: WebSocket } = await import(wsModule);
const fail = (e) => {
  console.error(e.message ?? e);
  process.exit(1);
};
process.on('unhandledRejection', fail);

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const until = (fn, what, timeoutMs = 30000) => untilFor(fn, what, timeoutMs, 25);
const { url, cookie, csrfToken } = await startBase(bin, tmp, { env: { SHELL: '/bin/sh' }, login: true });
const auth = { Cookie: cookie, 'X-CSRF-Token': csrfToken };
const call = async (method, p, headers = {}, body) => {
  const r = await fetch(url + p, { method, headers, body, signal: AbortSignal.timeout(30000) });
  if (!r.ok) throw new Error(`bench: ${method} ${p}: ${r.status} ${await r.text()}`);
  return r;
};
const { name } = await (await call('POST', '/v1/shells', { ...auth, 'Content-Type': 'application/json' },
  JSON.stringify({ cwd: tmp }))).json();
const { ticket } = await (await call('POST', `/v1/shells/${name}/ticket`, auth)).json();

const ws = new WebSocket(`${url.replace(/^http/, 'ws')}/v1/shells/${name}/ws?ticket=${ticket}&cols=120&rows=40`,
  { headers: { Cookie: cookie, Origin: url } });
await Promise.race([
  new Promise((res, rej) => {
    ws.on('open', res);
    ws.on('error', rej);
    ws.on('unexpected-response', (_q, r) => rej(new Error(`bench: terminal refused: ${r.statusCode}`)));
  }),
  sleep(30000).then(() => { throw new Error('bench: timed out opening the terminal'); }),
]);
ws.on('close', () => fail(new Error('bench: the terminal closed')));

// Only the output's tail is kept: enough to spot a marker, never the whole stream.
let tail = '';
let received = 0;
let onChunk = null;
ws.on('message', (data, isBinary) => {
  if (!isBinary) return;
  received += data.length;
  tail = (tail + data.toString('latin1')).slice(-256);
  if (onChunk) onChunk(data);
});
const input = (d) => ws.send(JSON.stringify({ t: 'in', d }));
// The typed line shows the marker split by quotes; only the command's output shows it whole.
async function run(cmd, marker, timeoutMs = 120000) {
  tail = '';
  input(`${cmd}; echo ${marker.slice(0, 3)}""${marker.slice(3)}\r`);
  await until(() => tail.includes(marker), marker, timeoutMs);
}
await run('stty -ixon', 'READY-1');

const mb = 100;
const big = path.join(tmp, 'big.txt');
const line = Buffer.from('the quick brown fox jumps over the lazy dog 0123456789 '.repeat(2).trimEnd() + '\n');
const block = Buffer.alloc(1 << 20);
for (let o = 0; o < block.length; o += line.length) line.copy(block, o);
block[block.length - 1] = 10;
const fd = fs.openSync(big, 'w');
for (let i = 0; i < mb; i++) fs.writeSync(fd, block);
fs.closeSync(fd);

const secondsOf = (fn) => {
  const t0 = process.hrtime.bigint();
  fn();
  return Number(process.hrtime.bigint() - t0) / 1e9;
};
const pty = () => {
  const r = spawnSync('script', ['-qc', `cat '${big}'`, '/dev/null'], { stdio: ['ignore', 'ignore', 'ignore'], timeout: 120000 });
  if (r.status !== 0) throw new Error(`bench: script: ${r.status ?? r.signal}`);
};
pty();
const ptyMBs = mb / Math.min(secondsOf(pty), secondsOf(pty));

let catMBs = 0;
let bytes = 0;
for (let i = 0; i < 2; i++) {
  await run('clear', `CLEAR-${i}`);
  received = 0;
  const t0 = process.hrtime.bigint();
  await run(`cat '${big}'`, `CAT-DONE-${i}`);
  const s = Number(process.hrtime.bigint() - t0) / 1e9;
  if (mb / s > catMBs) [catMBs, bytes] = [mb / s, received];
}

// One keystroke at a time at an idle prompt: the first output carrying it is its echo.
const keys = [];
const letters = 'qwertyuiopasdfghjklzxcvbnm';
await run('clear', 'KEYS-0');
for (let i = 0; i < 300; i++) {
  const ch = letters[i % letters.length];
  const echoed = new Promise((res) => (onChunk = (d) => d.includes(ch) && res()));
  const t0 = process.hrtime.bigint();
  input(ch);
  await Promise.race([echoed, sleep(10000).then(() => { throw new Error('bench: no echo'); })]);
  keys.push(Number(process.hrtime.bigint() - t0) / 1e6);
  if (i % 50 === 49) {
    onChunk = null;
    await run('\x15true', `KEYS-${i}`);
  }
}
onChunk = null;
keys.sort((a, b) => a - b);
const at = (q) => keys[Math.min(keys.length - 1, Math.floor(q * keys.length))];

const base = JSON.parse(fs.readFileSync(baselineFile, 'utf8'));
const figures = [
  ['catMBs', `cat of a ${mb} MB file to the terminal socket`, catMBs, 'MB/s', true],
  ['catOfPty', 'that over the same cat into a bare pseudo-terminal', catMBs / ptyMBs, 'x', true],
  ['keyMedianMs', 'keystroke to its echo, median', at(0.5), 'ms', false],
  ['keyP90Ms', 'keystroke to its echo, p90', at(0.9), 'ms', false],
];
const shown = (v, unit) => (unit === 'MB/s' ? Math.round(v) : v.toFixed(2));
for (const [key, label, value, unit, higher] of figures) {
  const b = base[key];
  console.log(`${label}: ${shown(value, unit)} ${unit} (${(b ? value / b : 0).toFixed(2)}x baseline ${b} ${unit}; ${higher ? 'higher' : 'lower'} is better)`);
}
console.log(`floor: cat into a bare pseudo-terminal ${Math.round(ptyMBs)} MB/s; the socket carried ${(bytes / 1048576).toFixed(1)} MiB of screen updates`);
ws.removeAllListeners('close');
ws.terminate();
process.exit(0);
