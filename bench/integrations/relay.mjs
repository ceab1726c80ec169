// Driver of bench/integrations/run.sh: a stand-in GitHub, a daemon with one GitHub account and
// a granted bot, and the peer relay, all on loopback or unix sockets in a throw-away folder.
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import http from 'node:http';
import path from 'node:path';

const [bin, baselineFile] = process.argv.slice(2);
if (!fs.existsSync(bin)) {
  console.error(`bench: ${bin} is not built`);
  process.exit(1);
}
const token = 'gho_' + 'b'.repeat(36);
const tmp = fs.mkdtempSync('/tmp/qi-');
const answer = JSON.stringify(Array.from({ length: 900 }, (_, i) => ({ n: i, token, pad: 'x'.repeat(80) })));

const github = http.createServer((req, res) => {
  res.writeHead(200, { 'Content-Type': 'application/json', 'Content-Length': Buffer.byteLength(answer) });
  res.end(answer);
});
await new Promise((r) => github.listen(0, '127.0.0.1', r));
const githubURL = `http://127.0.0.1:${github.address().port}`;

const home = path.join(tmp, 'home');
fs.mkdirSync(path.join(home, 'db'), { recursive: true, mode: 0o700 });
const tokens = path.join(home, 'db', 'api-tokens.json');
fs.writeFileSync(
  tokens,
  JSON.stringify({ version: 2, accounts: { github: [{ id: 'github-1', token, account: 'octo', via: 'token', connectedAt: '2026-01-01T00:00:00Z' }] } }),
  { mode: 0o600 },
);
const socket = path.join(tmp, 'b.sock');
const env = {
  PATH: process.env.PATH,
  HOME: tmp,
  QORV_BASE_HOME: home,
  LOCALAPPDATA: path.join(tmp, 'local'),
  XDG_CONFIG_HOME: path.join(tmp, 'config'),
  QORV_BASE_HOST: `unix://${socket}`,
  VANTREL_HOST: `unix://${path.join(tmp, 'v.sock')}`,
  QORV_BASE_GITHUB_API_URL: githubURL,
};
const daemon = spawn(bin, ['daemon', '--http', '127.0.0.1:0'], { env, stdio: 'ignore' });
process.on('exit', () => {
  daemon.kill('SIGTERM');
  fs.rmSync(tmp, { recursive: true, force: true });
});
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

function post(socketPath, p, body) {
  return new Promise((resolve, reject) => {
    const req = http.request({ socketPath, path: p, method: p.endsWith('github') ? 'POST' : 'POST', agent: false, headers: { 'Content-Type': 'application/json' } }, (res) => {
      const chunks = [];
      res.on('data', (c) => chunks.push(c));
      res.on('end', () => resolve({ status: res.statusCode, text: Buffer.concat(chunks).toString() }));
    });
    req.on('error', reject);
    req.end(body);
  });
}
for (let i = 0; i < 400 && !fs.existsSync(socket); i++) await sleep(25);
await sleep(200);
const grant = await post(socket, '/v1/crews/main/agents/core/connectors/github', '');
if (grant.status !== 204) throw new Error(`grant: ${grant.status} ${grant.text}`);

// The peer: the same per-call work, in Node.
const peerSocket = path.join(tmp, 'p.sock');
const peer = http.createServer((req, res) => {
  let body = '';
  req.on('data', (d) => (body += d));
  req.on('end', () => {
    const file = JSON.parse(fs.readFileSync(tokens, 'utf8'));
    const acct = file.accounts.github[0];
    const call = JSON.parse(body);
    const method = (call.method || 'GET').trim().toUpperCase();
    if (!['GET', 'POST', 'PUT', 'PATCH', 'DELETE'].includes(method) || !call.path.startsWith('/') || call.path.startsWith('//') || /\s|#/.test(call.path)) {
      res.writeHead(400);
      return res.end('{"message":"refused"}');
    }
    http.get(`${githubURL}${call.path}`, { agent: false, headers: { Authorization: `Bearer ${acct.token}`, 'User-Agent': 'qorv-base' } }, (up) => {
      const chunks = [];
      let n = 0;
      up.on('data', (c) => {
        if (n <= 131072) chunks.push(c);
        n += c.length;
      });
      up.on('end', () => {
        let text = Buffer.concat(chunks).subarray(0, 131073).toString('latin1');
        const truncated = text.length > 131072;
        if (truncated) text = text.slice(0, 131072);
        text = text.split(acct.token).join('[token]');
        let out = { status: up.statusCode };
        let valid = !truncated;
        if (valid) {
          try {
            JSON.parse(text);
          } catch {
            valid = false;
          }
        }
        if (valid) out = JSON.stringify({ status: up.statusCode }).slice(0, -1) + ',"body":' + text + '}';
        else out = JSON.stringify({ status: up.statusCode, text, truncated });
        res.writeHead(200, { 'Content-Type': 'application/json' });
        res.end(out + '\n');
      });
    });
  });
});
await new Promise((r) => peer.listen(peerSocket, r));

const body = JSON.stringify({ path: '/arr' });
async function timed(sock, p) {
  const t0 = process.hrtime.bigint();
  const r = await post(sock, p, body);
  const ms = Number(process.hrtime.bigint() - t0) / 1e6;
  if (r.status !== 200 || r.text.includes(token) || !r.text.includes('[token]')) throw new Error(`bad answer ${r.status} ${r.text.slice(0, 200)}`);
  return ms;
}
const baseTimes = [];
const peerTimes = [];
for (let round = 0; round < 10; round++) {
  for (let i = 0; i < 20; i++) baseTimes.push(await timed(socket, '/v1/crews/main/agents/core/integrations/github'));
  for (let i = 0; i < 20; i++) peerTimes.push(await timed(peerSocket, '/relay'));
}
const median = (a) => [...a].sort((x, y) => x - y)[Math.floor(a.length / 2)];
const ratio = median(baseTimes) / median(peerTimes);
const baseline = JSON.parse(fs.readFileSync(baselineFile, 'utf8'));
console.log(`relayed call: base ${median(baseTimes).toFixed(2)} ms, peer ${median(peerTimes).toFixed(2)} ms (median of ${baseTimes.length})`);
console.log(`base of peer: ${ratio.toFixed(2)} (goal <= 1.0; baseline ${baseline.baseOfPeer}, ratio to baseline ${(ratio / baseline.baseOfPeer).toFixed(2)})`);
github.close();
peer.close();
process.exit(0);
