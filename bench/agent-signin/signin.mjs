// Driver of bench/agent-signin/run.sh: a daemon in a throw-away home with the agents'
// stand-ins first on its PATH, each status command scripted to take 200 ms.
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import http from 'node:http';
import net from 'node:net';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
const clis = path.join(here, '../../tests/fakes/agent-clis');
const [bin, baselineFile] = process.argv.slice(2);
if (!fs.existsSync(bin)) {
  console.error(`bench: ${bin} is not built`);
  process.exit(1);
}
const tmp = fs.mkdtempSync('/tmp/qa-');
const scripts = path.join(tmp, 'clis');
fs.mkdirSync(scripts);
for (const name of ['codex', 'claude']) {
  const status = name === 'codex' ? { out: 'Logged in using ChatGPT\n', sleepMs: 200 } : { loggedIn: true, email: 'a@b', subscriptionType: 'pro' };
  fs.writeFileSync(path.join(scripts, `${name}.json`), JSON.stringify({ status }));
}
const port = await new Promise((r) => {
  const s = net.createServer().listen(0, '127.0.0.1', () => {
    const p = s.address().port;
    s.close(() => r(p));
  });
});
const env = {
  PATH: `${clis}:${process.env.PATH}`,
  HOME: tmp,
  AGENT_CLIS_DIR: scripts,
  QORV_BASE_HOME: path.join(tmp, 'home'),
  LOCALAPPDATA: path.join(tmp, 'local'),
  XDG_CONFIG_HOME: path.join(tmp, 'config'),
  QORV_BASE_HOST: `unix://${path.join(tmp, 'b.sock')}`,
  VANTREL_HOST: `unix://${path.join(tmp, 'v.sock')}`,
};
const daemon = spawn(bin, ['daemon', '--http', `127.0.0.1:${port}`], { env, stdio: 'ignore' });
process.on('exit', () => {
  daemon.kill('SIGTERM');
  fs.rmSync(tmp, { recursive: true, force: true });
});
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

function get(p) {
  return new Promise((resolve, reject) => {
    http
      .get({ host: '127.0.0.1', port, path: p, agent: false }, (res) => {
        let body = '';
        res.on('data', (c) => (body += c));
        res.on('end', () => (res.statusCode === 200 ? resolve(body) : reject(new Error(`${p}: ${res.statusCode} ${body}`))));
      })
      .on('error', reject);
  });
}
for (let i = 0; ; i++) {
  try {
    await get('/v1/health');
    break;
  } catch (e) {
    if (i > 400) throw e;
    await sleep(25);
  }
}

// Claude's stand-in takes 200 ms too, through the same script's sleep.
fs.writeFileSync(
  path.join(scripts, 'claude.json'),
  JSON.stringify({ status: { raw: JSON.stringify({ loggedIn: true, email: 'a@b', subscriptionType: 'pro' }), sleepMs: 200 } }),
);

function floorRun() {
  return new Promise((resolve, reject) => {
    const t0 = process.hrtime.bigint();
    const c = spawn(path.join(clis, 'codex'), ['login', 'status'], { env: { ...env, TERM: 'dumb' }, stdio: ['ignore', 'pipe', 'ignore'] });
    c.stdout.resume();
    c.on('close', (code) => (code === 0 ? resolve(Number(process.hrtime.bigint() - t0) / 1e6) : reject(new Error(`codex ${code}`))));
  });
}
async function listRun() {
  const t0 = process.hrtime.bigint();
  const body = JSON.parse(await get('/v1/settings/agent-logins'));
  if (!body.codex.loggedIn || !body.claude.loggedIn) throw new Error(`unexpected answer ${JSON.stringify(body)}`);
  return Number(process.hrtime.bigint() - t0) / 1e6;
}

const floor = [];
const list = [];
for (let i = 0; i < 9; i++) {
  floor.push(await floorRun());
  list.push(await listRun());
}
const median = (a) => [...a].sort((x, y) => x - y)[Math.floor(a.length / 2)];
const ratio = median(list) / median(floor);
const baseline = JSON.parse(fs.readFileSync(baselineFile, 'utf8'));
console.log(`agent-logins listing: ${median(list).toFixed(0)} ms, one status run ${median(floor).toFixed(0)} ms`);
console.log(`listing of floor: ${ratio.toFixed(2)} (goal <= 1.3; baseline ${baseline.listingOfFloor}, ratio to baseline ${(ratio / baseline.listingOfFloor).toFixed(2)})`);
process.exit(0);
