// Drives one base with the runner down: 500 logins kept through login cards answered on the
// page listener, then N list calls of the bot (20 of 500 shown) and N reads of its crew, one at a
// time on one kept-alive socket connection each. Figures per request, with their ratio.
import { Agent } from 'node:http';
import { existsSync, readFileSync } from 'node:fs';
import { join, dirname } from 'node:path';
import { fileURLToPath } from 'node:url';
import { call, startBase } from '../lib/base.mjs';

const [buildDir, dir] = process.argv.slice(2);
const here = dirname(fileURLToPath(import.meta.url));
const program = join(buildDir, 'qorv-base/cmd/qorv-base/qorv-base');
if (!existsSync(program)) throw new Error(`bench logins: ${program} is missing`);

const logins = 500;
const N = 3000;
const base = await startBase(program, dir, { agent: new Agent({ keepAlive: true, maxSockets: 1 }) });
const api = base.api;
const page = new URL(base.url);
const pageCall = (method, path, body) =>
  call({ host: page.hostname, port: page.port, method, path, headers: { 'content-type': 'application/json' } }, JSON.stringify(body));

for (let i = 0; i < logins; i++) {
  const asked = await api('POST', '/v1/crews/main/agents/core/secrets/request', { site: `site${i}.example`, reason: 'bench', name: `Bench login ${i}` });
  const id = JSON.parse(asked.body).request;
  const r = await pageCall('POST', `/v1/secrets/requests/${id}`, { remember: true, plain: { username: `user${i}`, password: 'pw' } });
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
