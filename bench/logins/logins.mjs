// Drives one base with the runner down: 500 logins kept through login cards answered on the
// page listener, then N list calls of the bot (20 of 500 shown) and N reads of its crew, one at a
// time on one kept-alive socket connection each. Figures per request, with their ratio.
import { spawn } from 'node:child_process';
import { Agent, request } from 'node:http';
import { connect } from 'node:net';
import { existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { join, dirname } from 'node:path';
import { fileURLToPath } from 'node:url';
import { setTimeout as sleep } from 'node:timers/promises';

const [buildDir] = process.argv.slice(2);
const here = dirname(fileURLToPath(import.meta.url));
const base = join(buildDir, 'qorv-base/cmd/qorv-base/qorv-base');
if (!existsSync(base)) throw new Error(`bench logins: ${base} is missing`);

const logins = 500;
const N = 3000;
const dir = mkdtempSync('/tmp/ql-');
const sock = join(dir, 'b.sock');
for (const d of ['home', 'local', 'config']) mkdirSync(join(dir, d));
const env = {
  PATH: process.env.PATH,
  HOME: dir,
  QORV_BASE_HOME: join(dir, 'home'),
  LOCALAPPDATA: join(dir, 'local'),
  XDG_CONFIG_HOME: join(dir, 'config'),
  XDG_CACHE_HOME: join(dir, 'cache'),
  QORV_BASE_HOST: `unix://${sock}`,
  VANTREL_HOST: `unix://${join(dir, 'v.sock')}`,
};

const agent = new Agent({ keepAlive: true, maxSockets: 1 });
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
  call({ socketPath: sock, agent, method, path, headers: { host: 'qorv-base', 'content-type': 'application/json' } },
    body === undefined ? undefined : JSON.stringify(body));
const accepts = (path) =>
  new Promise((r) => {
    const s = connect(path);
    s.once('connect', () => (s.destroy(), r(true)));
    s.once('error', () => r(false));
  });

const { createServer } = await import('node:net');
const port = await new Promise((r) => {
  const srv = createServer();
  srv.listen(0, '127.0.0.1', () => {
    const p = srv.address().port;
    srv.close(() => r(p));
  });
});
const child = spawn(base, ['daemon', '--http', `127.0.0.1:${port}`], { env, stdio: ['ignore', 'ignore', 'ignore'] });
process.on('exit', () => {
  child.kill('SIGKILL');
  rmSync(dir, { recursive: true, force: true });
});
for (let i = 0; !(await accepts(sock)); i++) {
  if (i > 2000) throw new Error('bench logins: the base did not start');
  await sleep(10);
}
const page = (method, path, body) =>
  call({ host: '127.0.0.1', port, method, path, headers: { 'content-type': 'application/json' } }, JSON.stringify(body));

for (let i = 0; i < logins; i++) {
  const asked = await api('POST', '/v1/crews/main/agents/core/secrets/request', { site: `site${i}.example`, reason: 'bench', name: `Bench login ${i}` });
  const id = JSON.parse(asked.body).request;
  const r = await page('POST', `/v1/secrets/requests/${id}`, { remember: true, plain: { username: `user${i}`, password: 'pw' } });
  if (r.status !== 200) throw new Error(`bench logins: keep ${i}: ${r.status} ${r.body}`);
}

const now = () => Number(process.hrtime.bigint()) / 1e6;
async function perRequest(one) {
  for (let i = 0; i < 200; i++) await one();
  const t0 = now();
  for (let i = 0; i < N; i++) {
    const a = await one();
    if (a.status !== 200) throw new Error(`bench logins: ${a.status} ${a.body}`);
  }
  return ((now() - t0) * 1000) / N;
}
const list = () => api('POST', '/v1/crews/main/agents/core/secrets/list', { query: 'bench' });
const check = JSON.parse((await list()).body);
if (check.total !== logins || check.logins.length !== 20) throw new Error(`bench logins: the list shows ${check.logins.length} of ${check.total}`);
const floorUs = await perRequest(() => api('GET', '/v1/crews/main'));
const listUs = await perRequest(list);

const baseline = JSON.parse(readFileSync(join(here, 'baseline.json'), 'utf8'));
const figures = { listMicroseconds: listUs, floorMicroseconds: floorUs, ratioToFloor: listUs / floorUs };
for (const [k, v] of Object.entries(figures)) {
  const b = baseline[k];
  console.log(`${k}: ${v.toFixed(2)}${b ? ` (baseline ${b}, ratio ${(v / b).toFixed(2)})` : ''}`);
}
console.log(`goal: ratioToFloor at most 2: ${figures.ratioToFloor <= 2 ? 'met' : 'NOT met'}`);
process.exit(0);
