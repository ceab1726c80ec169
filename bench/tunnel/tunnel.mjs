// usage: node tunnel.mjs QORV_BASE BASELINE_JSON
import { spawn } from 'node:child_process';
import { mkdtempSync, mkdirSync, writeFileSync, readFileSync, rmSync, openSync, writeSync, closeSync } from 'node:fs';
import http from 'node:http';
import net from 'node:net';
import { join } from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';
import { startHub } from '../../tests/fakes/hub/hub.mjs';

const [baseBin, baselineFile] = process.argv.slice(2);
const baseline = JSON.parse(readFileSync(baselineFile, 'utf8'));
const seconds = 5;

const dir = mkdtempSync('/tmp/qt-');
const hub = await startHub({ accounts: [{ username: 'bench', password: 'bench pass', bases: [] }] });
const key = hub.addDevice({ username: 'bench', basename: 'lab', main: true });
const home = join(dir, 'home');
mkdirSync(home, { recursive: true });
writeFileSync(join(home, 'config.json'), JSON.stringify({ hub: { url: hub.url, username: 'bench', key } }));
const port = await new Promise((r) => { const s = net.createServer().listen(0, '127.0.0.1', () => { const p = s.address().port; s.close(() => r(p)); }); });
const env = { PATH: process.env.PATH, HOME: dir, QORV_BASE_HOME: home, LOCALAPPDATA: join(dir, 'local'), XDG_CONFIG_HOME: join(dir, 'config'),
  QORV_BASE_HOST: `unix://${join(dir, 'b.sock')}`, VANTREL_HOST: `unix://${join(dir, 'v.sock')}` };
const daemon = spawn(baseBin, ['daemon', '--http', `127.0.0.1:${port}`], { env, stdio: ['ignore', 'ignore', 'pipe'] });
let stderr = '';
daemon.stderr.on('data', (d) => (stderr += d));
const cleanup = async () => { daemon.kill('SIGKILL'); await hub.close(); rmSync(dir, { recursive: true, force: true }); };

try {
  await hub.waitTunnel(key);
  // The page listener's floor needs a signed-in session, which the hub checks.
  const login = await new Promise((resolve, reject) => {
    const req = http.request({ host: '127.0.0.1', port, method: 'POST', path: '/v1/login', headers: { 'Content-Type': 'application/json' } }, (res) => {
      res.resume();
      res.on('end', () => resolve(res.headers['set-cookie'][0].split(';')[0]));
    });
    req.on('error', reject);
    req.end(JSON.stringify({ username: 'bench', password: 'bench pass' }));
  });
  const agent = new http.Agent({ keepAlive: true, maxSockets: 16 });
  const pageGet = (path, sink) => new Promise((resolve, reject) => {
    http.get({ agent, host: '127.0.0.1', port, path, headers: { Cookie: login } }, (res) => {
      let size = 0;
      res.on('data', (c) => { size += c.length; sink?.(c); });
      res.on('end', () => resolve({ status: res.statusCode, size }));
    }).on('error', reject);
  });

  async function rate(one) {
    let done = 0;
    const end = Date.now() + seconds * 1000;
    const start = Date.now();
    await Promise.all(Array.from({ length: 16 }, async (_, i) => {
      const next = await one(i);
      while (Date.now() < end) {
        const a = await next();
        if (a.status !== 200) throw new Error(`status ${a.status}`);
        done++;
      }
    }));
    return Math.round(done / ((Date.now() - start) / 1000));
  }
  const tunnelRate = await rate(async () => { const s = hub.openStream(key); return () => s.get('/v1/health'); });
  const pageRate = await rate(async () => () => pageGet('/v1/health'));

  const big = join(dir, 'big.bin');
  const fd = openSync(big, 'w');
  const block = Buffer.alloc(1 << 20, 7);
  for (let i = 0; i < 100; i++) writeSync(fd, block);
  closeSync(fd);
  const path = `/v1/files/download?path=${encodeURIComponent(big)}`;
  async function throughput(get) {
    const t0 = process.hrtime.bigint();
    const a = await get();
    const s = Number(process.hrtime.bigint() - t0) / 1e9;
    if (a.status !== 200 || a.size !== 100 << 20) throw new Error(`download: status ${a.status}, ${a.size} bytes`);
    return Math.round(a.size / s / (1 << 20));
  }
  const tunnelMB = await throughput(() => { const s = hub.openStream(key); return s.get(path, () => {}).finally(() => s.close()); });
  const pageMB = await throughput(() => pageGet(path, () => {}));

  // 256 streams, each with a request answered and the stream left open.
  const rss = () => Number(/VmRSS:\s+(\d+)/.exec(readFileSync(`/proc/${daemon.pid}/status`, 'utf8'))[1]);
  await sleep(500);
  const idle = rss();
  const open = [];
  for (let i = 0; i < 256; i++) open.push(hub.openStream(key));
  await Promise.all(open.map((s) => s.get('/v1/health')));
  await sleep(500);
  const withStreams = rss();
  open.forEach((s) => s.close());
  await sleep(500);

  // 8,000 streams opened at once against the session's stream cap: those past it are reset.
  const threads = () => Number(/Threads:\s+(\d+)/.exec(readFileSync(`/proc/${daemon.pid}/status`, 'utf8'))[1]);
  const session = hub.tunnels.get(key).session;
  const flood = [];
  for (let i = 0; i < 8000; i++) {
    const s = session.open();
    s.on('error', () => {});
    flood.push(s);
  }
  let peak8000 = 0, peakThreads = 0;
  for (let i = 0; i < 20; i++) {
    await sleep(100);
    peak8000 = Math.max(peak8000, rss());
    peakThreads = Math.max(peakThreads, threads());
  }
  flood.forEach((s) => s.close());

  const figures = [
    ['healthTunnelPerSecond', 'GET /v1/health through the tunnel, 16 streams', tunnelRate, 'req/s', true, `page listener ${pageRate} req/s`],
    ['downloadTunnelMiBPerSecond', '100 MB download through one tunnel stream', tunnelMB, 'MiB/s', true, `page listener ${pageMB} MiB/s`],
    ['rss256StreamsKiB', 'resident memory with 256 open tunnel streams', withStreams, 'KiB', false, `idle ${idle} KiB`],
    ['rss8000StreamsKiB', 'peak resident memory with 8,000 streams opened against the cap', peak8000, 'KiB', false, `${peakThreads} threads at most`],
  ];
  for (const [k, label, value, unit, higher, floor] of figures) {
    const b = baseline[k];
    console.log(`${label}: ${value} ${unit} (${(value / b).toFixed(2)}x baseline ${b} ${unit}; ${higher ? 'higher' : 'lower'} is better; ${floor})`);
  }
} catch (e) {
  console.error(`bench: ${e.message}\n${stderr}`);
  process.exitCode = 1;
} finally {
  await cleanup();
}
