// Drives one base with the runner down and gmail connected to the test Google, whose every API
// answer waits 20 ms: N searches through POST /v1/crews/main/agents/core/gmail/search with 8 in
// flight on kept-alive socket connections, against N searches sent straight to the test Google
// with 8 in flight. Google calls must never be serialised, so the ratio stays near 1.
import { Agent } from 'node:http';
import { existsSync, readFileSync, writeFileSync } from 'node:fs';
import { join, dirname } from 'node:path';
import { fileURLToPath } from 'node:url';
import { call, startBase } from '../lib/base.mjs';

const [buildDir, sourceDir, dir] = process.argv.slice(2);
const here = dirname(fileURLToPath(import.meta.url));
const program = join(buildDir, 'qorv-base/cmd/qorv-base/qorv-base');
if (!existsSync(program)) throw new Error(`bench connector: ${program} is missing`);
const { startGoogle } = await import(join(sourceDir, 'tests/fakes/google/google.mjs'));

const N = 400;
const inFlight = 8;
const google = await startGoogle();
const clientFile = join(dir, 'client.json');
writeFileSync(clientFile, JSON.stringify({ installed: { client_id: google.clientId, client_secret: google.clientSecret } }));

const socketAgent = new Agent({ keepAlive: true, maxSockets: inFlight });
const tcpAgent = new Agent({ keepAlive: true, maxSockets: inFlight });
const base = await startBase(program, dir, { env: { QORV_BASE_GOOGLE_CLIENT: clientFile, ...google.env }, agent: socketAgent });
const api = base.api;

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
