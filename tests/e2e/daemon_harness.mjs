// Starting qorv-base daemons in a temporary home for the daemon's end-to-end tests.
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import http from 'node:http';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { freePort, removeAtEnd } from './lib/harness.mjs';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
export const buildDir = process.env.QORV_BUILD ?? path.join(root, 'build/default');
export const baseBin = path.join(buildDir, 'qorv-base/cmd/qorv-base/qorv-base');
export const vantrelBin = path.join(buildDir, 'vantrel/cmd/vantrel/vantrel');

// A short temporary folder (a unix socket path holds at most 107 bytes) with the base's places.
export function tempHome() {
  const dir = fs.mkdtempSync(path.join('/tmp', 'qd-'));
  const h = {
    dir,
    home: path.join(dir, 'home'),
    socketDir: path.join(dir, 's'),
    socket: path.join(dir, 's', 'qorv-base.sock'),
    pageFile: path.join(dir, 's', 'page.json'),
    configFile: path.join(dir, 'home', 'config.json'),
  };
  h.env = {
    ...process.env,
    QORV_BASE_HOME: h.home,
    LOCALAPPDATA: path.join(dir, 'local'),
    XDG_CONFIG_HOME: path.join(dir, 'config'),
    // The bots' temporary folders live under the cache folder.
    XDG_CACHE_HOME: path.join(dir, 'cache'),
    QORV_BASE_HOST: `unix://${h.socket}`,
    VANTREL_HOST: `unix://${path.join(dir, 'v.sock')}`,
    // The update check at start stays on this computer: nothing listens there.
    QORV_HUB_URL: 'http://127.0.0.1:9',
  };
  for (const v of ['QORV_LAUNCHER', 'INVOCATION_ID', 'XPC_SERVICE_NAME', 'QORV_BASE_CONFIG', 'QORV_BASE_DB']) delete h.env[v];
  // Removed once the test file is done, after every test's own clean-up (see removeAtEnd).
  removeAtEnd(dir);
  return h;
}

export { freePort };

// Runs qorv-base to its end: { code, signal, stdout, stderr }.
export function run(args, env, { input, timeout = 20000 } = {}) {
  return new Promise((resolve, reject) => {
    const p = spawn(baseBin, args, { env, stdio: ['pipe', 'pipe', 'pipe'] });
    let stdout = '', stderr = '';
    p.stdout.on('data', (d) => (stdout += d));
    p.stderr.on('data', (d) => (stderr += d));
    const timer = setTimeout(() => p.kill('SIGKILL'), timeout);
    p.on('error', reject);
    p.on('close', (code, signal) => {
      clearTimeout(timer);
      resolve({ code, signal, stdout, stderr });
    });
    p.stdin.on('error', () => {}); // a program that ends before reading its input
    p.stdin.end(input ?? '');
  });
}

// A running daemon: its process, its collected standard error and a way to await its end.
export function start(args, env) {
  const p = spawn(baseBin, ['daemon', ...args], { env, stdio: ['ignore', 'pipe', 'pipe'] });
  const d = { proc: p, stderr: '', stdout: '' };
  p.stdout.on('data', (x) => (d.stdout += x));
  p.stderr.on('data', (x) => (d.stderr += x));
  d.ended = new Promise((resolve) => p.on('close', (code, signal) => resolve({ code, signal })));
  d.stop = async () => {
    if (p.exitCode === null && p.signalCode === null) p.kill('SIGTERM');
    return d.ended;
  };
  return d;
}

// A runner daemon on the home's VANTREL_HOST (or the socket given), ended when the test ends.
export function startRunner(t, h, socket) {
  const host = socket ? `unix://${socket}` : h.env.VANTREL_HOST;
  const runner = spawn(vantrelBin, ['daemon', '--host', host, '--state', path.join(h.dir, 'state.json')], {
    env: h.env,
    stdio: 'ignore',
  });
  const ended = new Promise((r) => {
    runner.on('close', r);
    runner.on('error', r);
  });
  t.after(async () => {
    runner.kill('SIGTERM');
    await ended;
  });
  return runner;
}

export const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// Polls fn until it returns something truthy.
export async function until(fn, { timeout = 15000, every = 50, what = 'condition' } = {}) {
  const end = Date.now() + timeout;
  for (;;) {
    const v = await fn();
    if (v) return v;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await sleep(every);
  }
}

export function readPage(h) {
  try {
    return JSON.parse(fs.readFileSync(h.pageFile, 'utf8'));
  } catch {
    return null;
  }
}

// Waits until page.json names a page (or an error); gives the record.
export function awaitPage(h, d, key = 'url') {
  return until(
    () => {
      if (d && d.proc.exitCode !== null) throw new Error(`daemon ended with ${d.proc.exitCode}: ${d.stderr}`);
      const p = readPage(h);
      // A page file left by an earlier daemon is not this one's.
      if (d && p && p.pid !== d.proc.pid) return null;
      return p && p[key] ? p : null;
    },
    { what: `page.json ${key}` },
  );
}

// One HTTP request over the daemon's socket or TCP: { status, headers, body }.
export function request({ socketPath, port, method = 'GET', path: p, headers = {}, body }) {
  return new Promise((resolve, reject) => {
    const req = http.request(
      { socketPath, host: socketPath ? 'qorv-base' : '127.0.0.1', port, method, path: p, headers, agent: false },
      (res) => {
        let data = '';
        res.on('data', (c) => (data += c));
        res.on('end', () => resolve({ status: res.statusCode, headers: res.headers, body: data }));
      },
    );
    req.on('error', reject);
    if (body !== undefined) req.write(body);
    req.end();
  });
}

export function mode(p) {
  return fs.statSync(p).mode & 0o777;
}

export const heldSocketError =
  'another qorv-base of this account holds its socket and is not answering. End that qorv-base process, or restart the computer, and this one starts';

export { os };
