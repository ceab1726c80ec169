// GET /v1/health over kept-alive connections for a while; prints requests per second.
// usage: node load.mjs (--socket PATH | --port N) [--seconds 5] [--connections 8]
import http from 'node:http';

const arg = (name, def) => {
  const i = process.argv.indexOf(`--${name}`);
  return i > 0 ? process.argv[i + 1] : def;
};
const socketPath = arg('socket');
const port = arg('port') && Number(arg('port'));
const seconds = Number(arg('seconds', 5));
const connections = Number(arg('connections', 8));
const agent = new http.Agent({ keepAlive: true, maxSockets: connections });

let done = 0, failed = 0;
const end = Date.now() + seconds * 1000;
function one() {
  return new Promise((resolve) => {
    const req = http.get({ agent, socketPath, host: socketPath ? 'qorv-base' : '127.0.0.1', port, path: '/v1/health' }, (res) => {
      res.resume();
      res.on('end', () => {
        if (res.statusCode === 200) done++; else failed++;
        resolve();
      });
    });
    req.on('error', () => { failed++; resolve(); });
  });
}
async function worker() {
  while (Date.now() < end) await one();
}
const start = Date.now();
await Promise.all(Array.from({ length: connections }, worker));
const rate = done / ((Date.now() - start) / 1000);
console.log(JSON.stringify({ requestsPerSecond: Math.round(rate), failed }));
agent.destroy();
