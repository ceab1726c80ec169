// Holds many idle and slow connections on a base daemon's page listener and reports what they
// cost it (threads, resident memory) and how long a normal request then waits for its answer.
import { connect } from 'node:net';
import { readFileSync } from 'node:fs';
import { request } from 'node:http';
import { setTimeout as sleep } from 'node:timers/promises';

const [pid, port, count] = process.argv.slice(2, 5).map(Number);
// "bodies": every connection sends a request whose body trickles in, a byte every 5 s.
const bodies = process.argv[5] === 'bodies';
const status = (key) => Number(readFileSync(`/proc/${pid}/status`, 'utf8').match(new RegExp(`${key}:\\s+(\\d+)`))[1]);

const socks = [];
for (let i = 0; i < count; i++) {
  const s = connect(port, '127.0.0.1');
  s.on('error', () => {});
  if (bodies) {
    s.on('connect', () => s.write('POST /v1/crews HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 100000\r\n\r\n{'));
  } else if (i % 2) {
    // Half of them send a header one byte at a time, the rest nothing at all.
    s.on('connect', () => s.write('G'));
  }
  socks.push(s);
}
const drip = bodies
  ? setInterval(() => socks.forEach((s) => !s.destroyed && s.write(' ')), 5000)
  : setInterval(() => socks.forEach((s, i) => i % 2 && !s.destroyed && s.write('E')), 2000);
await sleep(3000);
const threads = status('Threads');
const rss = status('VmRSS');

const t = process.hrtime.bigint();
const code = await new Promise((resolve, reject) => {
  const r = request({ host: '127.0.0.1', port, path: '/v1/health', agent: false }, (res) => {
    res.resume();
    res.on('end', () => resolve(res.statusCode));
  });
  r.on('error', reject);
  r.end();
});
const waitMs = Number(process.hrtime.bigint() - t) / 1e6;
clearInterval(drip);
socks.forEach((s) => s.destroy());
if (code !== 200) throw new Error(`health answered ${code}`);
console.log(JSON.stringify({ threads, rssKiB: rss, healthWaitMs: Math.round(waitMs) }));
