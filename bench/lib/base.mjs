// Shared by the Node drivers of the benchmarks that run one qorv-base daemon: a throw-away home
// in a folder (bench/lib/driver.bash makes it and removes it), the daemon started in it and
// waited for until its page file names it and its socket answers, and, when asked, a sign-in on
// the page listener.
import { spawn } from 'node:child_process';
import { mkdirSync, readFileSync, writeFileSync, appendFileSync } from 'node:fs';
import { request as httpRequest } from 'node:http';
import { connect } from 'node:net';
import { dirname, join } from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';

// The sign-in of a base started with login: "ops" and "correct horse" (bcrypt at the lowest cost).
export const operator = { username: 'ops', password: 'correct horse' };
const horse = '$2b$04$jSlW3W5EAHSB5bhxSjU4AOur4vnDtg7gWRpgTurKy/.SeQXSgqSnC';

// Polls fn until it gives a true value, which it returns; past ms it throws naming what.
export async function until(fn, what, ms = 60_000, every = 10) {
  const end = Date.now() + ms;
  for (;;) {
    const v = await fn();
    if (v) return v;
    if (Date.now() > end) throw new Error(`bench: timed out waiting for ${what}`);
    await sleep(every);
  }
}

// One HTTP request (node:http options, body a string or absent): status, headers, the body as
// text and, when it is JSON, parsed.
export function call(opts, body) {
  return new Promise((resolve, reject) => {
    const req = httpRequest(opts, (res) => {
      let data = '';
      res.setEncoding('utf8');
      res.on('data', (d) => (data += d));
      res.on('end', () => {
        let json;
        try {
          json = JSON.parse(data);
        } catch {}
        resolve({ status: res.statusCode, headers: res.headers, body: data, json });
      });
    });
    req.on('error', reject);
    req.end(body);
  });
}

// Whether a unix socket takes a connection.
export const accepts = (path) =>
  new Promise((r) => {
    const s = connect(path);
    s.once('connect', () => (s.destroy(), r(true)));
    s.once('error', () => r(false));
  });

// The environment of a home in dir (its folders made): the base's socket (dir/b.sock unless
// given), the runner's at dir/v.sock, the update check kept on this computer, then extra.
export function homeEnv(dir, { socket = join(dir, 'b.sock'), extra = {} } = {}) {
  for (const d of ['home', 'local', 'config']) mkdirSync(join(dir, d), { recursive: true });
  mkdirSync(dirname(socket), { recursive: true, mode: 0o700 });
  return {
    PATH: process.env.PATH,
    HOME: dir,
    QORV_BASE_HOME: join(dir, 'home'),
    LOCALAPPDATA: join(dir, 'local'),
    XDG_CONFIG_HOME: join(dir, 'config'),
    XDG_CACHE_HOME: join(dir, 'cache'),
    XDG_RUNTIME_DIR: dir,
    QORV_BASE_HOST: `unix://${socket}`,
    VANTREL_HOST: `unix://${join(dir, 'v.sock')}`,
    QORV_HUB_URL: 'http://127.0.0.1:9',
    ...extra,
  };
}

// Starts a program of the run with env; its pid goes into dir/pids for the wrapper's clean-up,
// and it is killed when the driver exits.
export function startChild(dir, program, args, env) {
  const child = spawn(program, args, { env, stdio: 'ignore' });
  appendFileSync(join(dir, 'pids'), `${child.pid}\n`);
  process.on('exit', () => child.kill('SIGKILL'));
  return child;
}

// Starts the base at program in a home in dir and waits for it. Options: env (extra variables),
// socket, login (the base gets a sign-in and the driver signs in), agent (for api).
// The result: child, env, socket, url (the page listener, without a trailing slash),
// api(method, path, body) on the socket, and with login cookie and csrfToken.
export async function startBase(program, dir, { env: extra = {}, socket = join(dir, 'b.sock'), login = false, agent } = {}) {
  const env = homeEnv(dir, { socket, extra });
  if (login) {
    env.QORV_BASE_CONFIG = join(dir, 'config.json');
    writeFileSync(env.QORV_BASE_CONFIG, JSON.stringify({ username: operator.username, passwordHash: horse }), { mode: 0o600 });
  }
  const child = startChild(dir, program, ['daemon', '--http', '127.0.0.1:0'], env);
  const page = await until(() => {
    if (child.exitCode !== null || child.signalCode) {
      throw new Error(`bench: the base ended (${child.exitCode ?? child.signalCode}) before its page came up`);
    }
    try {
      const p = JSON.parse(readFileSync(join(dirname(socket), 'page.json'), 'utf8'));
      return p.url && p.pid === child.pid ? p : null;
    } catch {
      return null;
    }
  }, 'the page listener');
  await until(() => accepts(socket), 'the base\'s socket');
  const base = {
    child,
    env,
    socket,
    url: page.url.replace(/\/$/, ''),
    api: (method, path, body) =>
      call({ socketPath: socket, agent, method, path, headers: { host: 'qorv-base', 'content-type': 'application/json' } },
        body === undefined ? undefined : JSON.stringify(body)),
  };
  if (login) {
    const r = await fetch(`${base.url}/v1/login`, { method: 'POST', headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify(operator), signal: AbortSignal.timeout(30000) });
    if (!r.ok) throw new Error(`bench: sign-in: ${r.status} ${await r.text()}`);
    base.cookie = r.headers.getSetCookie()[0].split(';')[0];
    base.csrfToken = (await r.json()).csrfToken;
  }
  return base;
}
