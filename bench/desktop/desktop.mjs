// Driver of bench/desktop/run.sh: a daemon in a throw-away home with a login, a bot's viewer
// record pointing at a streaming VNC server, and the two reads of its stream.
import fs from 'node:fs';
import net from 'node:net';
import path from 'node:path';
import { startVNC } from '../../tests/fakes/vnc/vnc.mjs';
import { startBase } from '../lib/base.mjs';

const [bin, baselineFile, tmp, wsModule] = process.argv.slice(2);
if (!fs.existsSync(bin)) {
  console.error(`bench: ${bin} is not built`);
  process.exit(1);
}
const { default: WebSocket } = await import(wsModule);
const total = 1 << 30;
const fail = (e) => {
  console.error(e.message ?? e);
  process.exit(1);
};
process.on('unhandledRejection', fail);

const { url, cookie } = await startBase(bin, tmp, { login: true });

const vnc = await startVNC({ types: [1], stream: total });
const share = path.join(tmp, '.qorv/desktop/qorv_main_core');
fs.mkdirSync(share, { recursive: true, mode: 0o700 });
fs.writeFileSync(path.join(share, 'viewer.json'), JSON.stringify({ port: vnc.port, password: 'x', pid: process.pid, width: 1, height: 1 }), { mode: 0o600 });

// Plays the browser's side of the opening, then counts the streamed bytes; gives bytes per second.
function reader(send, done) {
  const steps = [
    [12, () => send(Buffer.from('RFB 003.008\n'))],
    [2, () => send(Buffer.from([1]))],
    [4, () => {
      start = performance.now();
      send(Buffer.from([1]));
    }],
  ];
  let buf = Buffer.alloc(0), got = 0, start = 0;
  return (d) => {
    if (!steps.length) {
      got += d.length;
    } else {
      buf = Buffer.concat([buf, d]);
      while (steps.length && buf.length >= steps[0][0]) {
        const [n, act] = steps.shift();
        buf = buf.subarray(n);
        act();
      }
      if (!steps.length) got += buf.length;
    }
    if (!steps.length && got >= total) done(total / ((performance.now() - start) / 1000));
  };
}

// Straight from the server over TCP.
function direct() {
  return new Promise((resolve) => {
    const sock = net.connect(vnc.port, '127.0.0.1');
    sock.on('data', reader((b) => sock.write(b), (rate) => {
      sock.destroy();
      resolve(rate);
    }));
  });
}

// Through the base's bridge, as the viewer page reads it.
function bridged() {
  return new Promise((resolve, reject) => {
    const ws = new WebSocket(url.replace(/^http/, 'ws') + '/v1/crews/main/agents/core/desktop/ws', ['binary'],
      { headers: { Cookie: cookie, Origin: url }, maxPayload: 64 << 20 });
    ws.on('error', reject);
    ws.on('message', reader((b) => ws.send(b), (rate) => {
      ws.terminate();
      resolve(rate);
    }));
  });
}

const mb = (r) => r / (1 << 20);
const floor = await direct();
const through = await bridged();
const baseline = JSON.parse(fs.readFileSync(baselineFile, 'utf8'));
const ratio = through / floor;
console.log(`bridge_mb_per_s ${mb(through).toFixed(0)} (direct ${mb(floor).toFixed(0)}; baseline ${baseline.bridgeMBs}, ratio ${(mb(through) / baseline.bridgeMBs).toFixed(2)})`);
console.log(`bridge_of_direct ${ratio.toFixed(2)} (goal >= ${baseline.bridgeOfDirect})`);
await vnc.stop();
process.exit(0);
