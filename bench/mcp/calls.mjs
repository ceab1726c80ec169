// Drives one qorv-base mcp process: tool calls per second, one at a time as an agent makes them,
// and the time from start to the first answer (best of several starts) beside `qorv-base version`.
import { spawn, spawnSync } from 'node:child_process';
import { onLines } from '../../tests/e2e/lib/request.mjs';

const base = process.argv[2];
const seconds = Number(process.argv[3] ?? 5);

function startServer() {
  const p = spawn(base, ['mcp'], { stdio: ['pipe', 'pipe', 'inherit'] });
  const waiting = [];
  onLines(p.stdout, (line) => waiting.shift()?.(line));
  const ask = (msg) =>
    new Promise((resolve) => {
      waiting.push(resolve);
      p.stdin.write(JSON.stringify(msg) + '\n');
    });
  const end = () => new Promise((resolve) => { p.on('close', resolve); p.stdin.end(); });
  return { ask, end };
}

const ms = (t) => Number(process.hrtime.bigint() - t) / 1e6;

let startMs = Infinity;
for (let i = 0; i < 10; i++) {
  const t = process.hrtime.bigint();
  const s = startServer();
  await s.ask({ jsonrpc: '2.0', id: 1, method: 'ping' });
  startMs = Math.min(startMs, ms(t));
  await s.end();
}

let versionMs = Infinity;
for (let i = 0; i < 10; i++) {
  const t = process.hrtime.bigint();
  spawnSync(base, ['version']);
  versionMs = Math.min(versionMs, ms(t));
}

const s = startServer();
const call = { jsonrpc: '2.0', method: 'tools/call', params: { name: 'qorv_base_list_bots', arguments: {} } };
let id = 0;
const until = Date.now() + seconds * 1000;
const t = process.hrtime.bigint();
while (Date.now() < until) {
  const a = JSON.parse(await s.ask({ ...call, id: ++id }));
  if (!a.result) throw new Error(`unexpected answer ${JSON.stringify(a)}`);
}
const callsPerSecond = Math.round(id / (ms(t) / 1000));
await s.end();

console.log(JSON.stringify({ callsPerSecond, startMs: Math.round(startMs * 10) / 10, versionMs: Math.round(versionMs * 10) / 10 }));
