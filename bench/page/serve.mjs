// The built page on loopback with a stand-in for the base's API, and a headless Chromium for it.
import fs from 'node:fs';
import http from 'node:http';
import path from 'node:path';
import { chromium } from '../../web/node_modules/playwright-core/index.mjs';

const types = { '.html': 'text/html', '.js': 'text/javascript', '.css': 'text/css', '.png': 'image/png', '.woff2': 'font/woff2' };

export const json = (res, v, status = 200) => {
  res.writeHead(status, { 'content-type': 'application/json' });
  res.end(JSON.stringify(v));
};

// api(req, res, url) answers a route and returns true, or returns false for the page's files.
export async function servePage(dist, api) {
  const server = http.createServer(async (req, res) => {
    const u = new URL(req.url, 'http://x');
    if (await api(req, res, u)) return;
    if (u.pathname === '/v1/events') {
      res.writeHead(200, { 'content-type': 'text/event-stream' });
      return res.write('event: ready\ndata: {}\n\n');
    }
    if (u.pathname.startsWith('/v1/')) return json(res, { message: 'not found' }, 404);
    let file = path.join(dist, path.normalize(u.pathname));
    if (!file.startsWith(dist) || !fs.existsSync(file) || fs.statSync(file).isDirectory()) file = path.join(dist, 'index.html');
    res.writeHead(200, { 'content-type': types[path.extname(file)] ?? 'application/octet-stream' });
    fs.createReadStream(file).pipe(res);
  });
  await new Promise((r) => server.listen(0, '127.0.0.1', r));
  return { server, url: `http://127.0.0.1:${server.address().port}` };
}

export async function browser() {
  const args = ['--disable-gpu', '--disable-dev-shm-usage'];
  if (process.getuid?.() === 0) args.push('--no-sandbox');
  return chromium.launch({ executablePath: process.env.CHROMIUM ?? '/usr/bin/chromium', headless: true, args });
}

export const median = (xs) => {
  const s = xs.slice().sort((a, b) => a - b);
  return s[Math.floor(s.length / 2)];
};
