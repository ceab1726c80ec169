// Drives one base with the runner down and gmail connected to the test Google, whose every API
// answer waits 20 ms: N searches through POST /v1/crews/main/agents/core/gmail/search with 8 in
// flight on kept-alive socket connections, against N searches sent straight to the test Google
// with 8 in flight. Google calls must never be serialised, so the ratio stays near 1.
import { spawn } from 'node:child_process';
import { Agent, request } from 'node:http';
import { connect } from 'node:net';
import { existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { join, dirname } from 'node:path';
import { fileURLToPath } from 'node:url';
import { setTimeout as sleep } from 'node:timers/promises';

const [buildDir, sourceDir] = process.argv.slice(2);
const here = dirname(fileURLToPath(import.meta.url));
const base = join(buildDir, 'qorv-base/cmd/qorv-base/qorv-base');
if (!existsSync(base)) throw new Error(`bench connector: ${base} is missing`);
const { startGoogle } = await import(join(sourceDir, 'tests/fakes/google/google.mjs'));

const N = 400;
const inFlight = 8;
const dir = mkdtempSync('/tmp/qg-');
const sock = join(dir, 'b.sock');
for (const d of ['home', 'local', 'config']) mkdirSync(join(dir, d));
const google = await startGoogle();
const clientFile = join(dir, 'client.json');
writeFileSync(clientFile, JSON.stringify({ installed: { client_id: google.clientId, client_secret: google.clientSecret } }));
const env = {
  PATH: process.env.PATH,
  HOME: dir,
  QORV_BASE_HOME: join(dir, 'home'),
  LOCALAPPDATA: join(dir, 'local'),
  XDG_CONFIG_HOME: join(dir, 'config'),
  XDG_CACHE_HOME: join(dir, 'cache'),
  QORV_BASE_HOST: `unix://${sock}`,
  VANTREL_HOST: `unix://${join(dir, 'v.sock')}`,
  QORV_BASE_GOOGLE_CLIENT: clientFile,
  ...google.env,
};

const socketAgent = new Agent({ keepAlive: true, maxSockets: inFlight });
const tcpAgent = new Agent({ keepAlive: true, maxSockets: inFlight });
function call(opts, body) {
  return new Promise((resolve, reject) => {
    const req = request(opts, (res) => {
      let data = '';
      res.setEncoding('utf8');
      res.on('data', (d) => (data += d));
      res.on('end', () => resolve({ status: res.statusCode, body: data }));
    });
    req.on('error', reject);
    req.end(body);
  });
}
const api = (method, path, body) =>
  call({ socketPath: sock, agent: socketAgent, method, path, headers: { host: 'qorv-base', 'content-type': 'application/json' } },
    body === undefined ? undefined : JSON.stringify(body));
const accepts = (path) =>
  new Promise((r) => {
    const s = connect(path);
    s.once('connect', () => (s.destroy(), r(true)));
    s.once('error', () => r(false));
  });
async function until(fn, what, ms = 60_000) {
  const end = Date.now() + ms;
  for (;;) {
    if (await fn()) return;
    if (Date.now() > end) throw new Error(`bench connector: timed out waiting for ${what}`);
    await sleep(10);
  }
}

const child = spawn(base, ['daemon', '--http', '127.0.0.1:0'], { env, stdio: ['ignore', 'ignore', 'ignore'] });
process.on('exit', () => {
  child.kill('SIGKILL');
  rmSync(dir, { recursive: true, force: true });
});
await until(() => accepts(sock), 'the base');

let r = await api('POST', '/v1/connectors/gmail');
const authUrl = JSON.parse(r.body).authUrl;
const back = (await fetch(authUrl, { redirect: 'manual' })).headers.get('location');
if (!(await (await fetch(back)).text()).includes('gmail is connected')) throw new Error('bench connector: the sign-in failed');
r = await api('POST', '/v1/crews/main/agents/core/connectors/gmail');
if (r.status !== 204) throw new Error(`bench connector: grant: ${r.status} ${r.body}`);
google.delayMs = 20;

const now = () => Number(process.hrtime.bigint()) / 1e6;
async function timed(one) {
  let next = 0;
  const t0 = now();
  await Promise.all(
    Array.from({ length: inFlight }, async () => {
      while (next < N) {
        next++;
        const a = await one();
        if (a.status !== 200) throw new Error(`bench connector: ${a.status} ${a.body}`);
      }
    }),
  );
  return now() - t0;
}

const token = [...google.access][0];
const g = new URL(google.env.QORV_BASE_GOOGLE_GMAIL_URL);
const floorMs = await timed(() =>
  call({ host: g.hostname, port: g.port, agent: tcpAgent, method: 'GET', path: `${g.pathname}/users/me/threads?maxResults=10&q=`,
    headers: { authorization: `Bearer ${token}` } }),
);
const baseMs = await timed(() => api('POST', '/v1/crews/main/agents/core/gmail/search', { query: '' }));

const baseline = JSON.parse(readFileSync(join(here, 'baseline.json'), 'utf8'));
const figures = {
  searchesPerSecond: (N * 1000) / baseMs,
  floorSearchesPerSecond: (N * 1000) / floorMs,
};
figures.ratioToFloor = figures.searchesPerSecond / figures.floorSearchesPerSecond;
for (const [k, v] of Object.entries(figures)) {
  const b = baseline[k];
  console.log(`${k}: ${v.toFixed(2)}${b ? ` (baseline ${b}, ratio ${(v / b).toFixed(2)})` : ''}`);
}
console.log(`goal: ratioToFloor at least 0.8: ${figures.ratioToFloor >= 0.8 ? 'met' : 'NOT met'}`);
await google.close();
process.exit(0);
