// Shared pieces of the end-to-end tests: where the built programs are, a throw-away home for
// each test, running a program to its end, starting a daemon and stopping it, free ports.
import { spawn } from 'node:child_process';
import { mkdtempSync, rmSync, existsSync, readFileSync, readdirSync, mkdirSync } from 'node:fs';
import { createServer, connect } from 'node:net';
import { join, resolve, dirname } from 'node:path';
import { fileURLToPath } from 'node:url';
import { setTimeout as sleep } from 'node:timers/promises';
import { after } from 'node:test';

const here = dirname(fileURLToPath(import.meta.url));

// The source tree and the build tree (ctest sets QORV_BUILD; by hand, build/default is assumed).
export const sourceDir = process.env.QORV_SOURCE ?? resolve(here, '../../..');
export const buildDir = process.env.QORV_BUILD ?? join(sourceDir, 'build/default');

const programDirs = {
  'qorv-base': 'qorv-base/cmd/qorv-base',
  vantrel: 'vantrel/cmd/vantrel',
  'qorv-win-desktop': 'qorv-desktop',
  'qorv-desktop-xprobe': 'qorv-desktop',
  Quorvel: 'qorv-win/app',
};

// The path of a built program, by its name ("qorv-base", "vantrel").
export function program(name) {
  const p = join(buildDir, programDirs[name] ?? '', name);
  if (!existsSync(p)) throw new Error(`${p} is not built (build first, or set QORV_BUILD)`);
  return p;
}

// A fresh home under /tmp with a short path (a unix socket path holds at most 107 bytes).
// Every place the programs look at points inside it. It is removed once the test file is done
// (see removeAtEnd); callers that still pass their test context need not.
export function makeHome() {
  const dir = mkdtempSync('/tmp/q-');
  removeAtEnd(dir);
  const home = {
    dir,
    base: join(dir, 'base'),        // QORV_BASE_HOME
    local: join(dir, 'local'),      // LOCALAPPDATA: the per-account folder is local/qorv
    config: join(dir, 'config'),    // XDG_CONFIG_HOME
    socket: join(dir, 'b.sock'),    // the base's local endpoint
    runnerSocket: join(dir, 'v.sock'),
    get account() { return join(this.local, 'qorv'); },
    get pageFile() { return join(dirname(this.socket), 'page.json'); },
    env: {},
  };
  for (const d of [home.base, home.local, home.config]) mkdirSync(d, { recursive: true });
  home.env = {
    ...minimalEnv(),
    HOME: dir,
    QORV_BASE_HOME: home.base,
    LOCALAPPDATA: home.local,
    XDG_CONFIG_HOME: home.config,
    XDG_CACHE_HOME: join(dir, 'cache'),
    XDG_RUNTIME_DIR: dir,
    QORV_BASE_HOST: `unix://${home.socket}`,
    VANTREL_HOST: `unix://${home.runnerSocket}`,
    // The update check at start stays on this computer: nothing listens there.
    QORV_HUB_URL: 'http://127.0.0.1:9',
  };
  return home;
}

// Temporary homes go when every test of the file and every test's own clean-up is done.
// node:test runs a test's after hooks in the order they were added, so a home removed by an
// early hook was gone while a later one still needed it (a daemon still writing into it, the
// socket of a tmux server to end), and a failed removal skipped every hook after it.
// Whatever still runs with its environment pointing into a home (a detached copy of the base,
// a tmux server, an agent) is ended first, and named, so that no test leaves a process behind.
const homes = new Set();
export function removeAtEnd(dir) {
  homes.add(dir);
}

// Added once the test file has been read, so that it comes after the file's own top-level
// after hooks (a daemon shared by the file's tests is stopped there).
setImmediate(() =>
  after(async () => {
    for (const dir of [...homes]) {
      await endProcessesIn(dir);
      try {
        rmSync(dir, { recursive: true, force: true, maxRetries: 5 });
        homes.delete(dir);
      } catch (e) {
        console.error(`# could not remove ${dir}: ${e.message}`);
      }
    }
  }),
);
// A hook added once every test of the file has already run is never called (a file whose tests
// are done before the first turn of the event loop, or whose describe runs them all first), so
// what is left goes as the process ends: its processes killed, then the folder.
process.on('exit', () => {
  for (const dir of homes) {
    for (const pid of processesIn(dir)) {
      try {
        process.kill(pid, 'SIGKILL');
      } catch {}
    }
    try {
      rmSync(dir, { recursive: true, force: true, maxRetries: 5 });
    } catch (e) {
      console.error(`# could not remove ${dir}: ${e.message}`);
    }
  }
});

// The processes of this account, other than this one, whose environment names a path in dir.
function processesIn(dir) {
  const marks = [`=${dir}/`, `=${dir}\0`];
  const found = [];
  for (const entry of readdirSync('/proc')) {
    const pid = Number(entry);
    if (!Number.isInteger(pid) || pid === process.pid) continue;
    try {
      if (readFileSync(`/proc/${pid}/stat`, 'latin1').match(/\) (\S)/)?.[1] === 'Z') continue;
      const environ = readFileSync(`/proc/${pid}/environ`, 'latin1');
      if (marks.some((m) => environ.includes(m))) found.push(pid);
    } catch {}
  }
  return found;
}

async function endProcessesIn(dir) {
  let left = processesIn(dir);
  if (!left.length) return;
  for (const pid of left) {
    let cmd = '';
    try {
      cmd = readFileSync(`/proc/${pid}/cmdline`, 'latin1').replaceAll('\0', ' ').trim();
    } catch {}
    console.error(`# left running in ${dir}: ${pid} ${cmd}`);
  }
  for (const [signal, waitMs] of [['SIGTERM', 10_000], ['SIGKILL', 5_000]]) {
    for (const pid of left) {
      try {
        process.kill(pid, signal);
      } catch {}
    }
    const end = Date.now() + waitMs;
    while ((left = processesIn(dir)).length && Date.now() < end) await sleep(50);
    if (!left.length) return;
  }
}

// What a program may keep of the test runner's environment: nothing that points at the
// developer's own daemons or folders.
function minimalEnv() {
  const keep = ['PATH', 'LANG', 'LC_ALL', 'TZ', 'TMPDIR', 'ASAN_OPTIONS', 'UBSAN_OPTIONS'];
  const env = {};
  for (const k of keep) if (process.env[k] !== undefined) env[k] = process.env[k];
  return env;
}

// Runs a program to its end: { status, signal, stdout, stderr }. Options: env (added to
// home.env when home is given), home, input (written to standard input), cwd, timeoutMs.
export function run(prog, args = [], opts = {}) {
  const env = { ...(opts.home?.env ?? minimalEnv()), ...(opts.env ?? {}) };
  for (const [k, v] of Object.entries(env)) if (v === undefined) delete env[k];
  return new Promise((resolvePromise, reject) => {
    const child = spawn(prog.includes('/') ? prog : program(prog), args, {
      env,
      cwd: opts.cwd,
      stdio: ['pipe', 'pipe', 'pipe'],
    });
    let stdout = '';
    let stderr = '';
    child.stdout.setEncoding('utf8').on('data', (d) => (stdout += d));
    child.stderr.setEncoding('utf8').on('data', (d) => (stderr += d));
    const timer = setTimeout(() => child.kill('SIGKILL'), opts.timeoutMs ?? 60_000);
    child.on('error', (e) => {
      clearTimeout(timer);
      reject(e);
    });
    child.on('close', (status, signal) => {
      clearTimeout(timer);
      resolvePromise({ status, signal, stdout, stderr, pid: child.pid });
    });
    child.stdin.on('error', () => {});
    child.stdin.end(opts.input ?? '');
  });
}

// A long-running program. `ready` is polled until it returns something truthy (its value is
// returned as `ready`), or the program ends, or timeoutMs passes.
export async function startProcess(prog, args, opts = {}) {
  const env = { ...(opts.home?.env ?? minimalEnv()), ...(opts.env ?? {}) };
  const child = spawn(prog.includes('/') ? prog : program(prog), args, {
    env,
    cwd: opts.cwd,
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  const proc = { child, stdout: '', stderr: '', exited: null };
  child.stdout.setEncoding('utf8').on('data', (d) => (proc.stdout += d));
  child.stderr.setEncoding('utf8').on('data', (d) => (proc.stderr += d));
  proc.exit = new Promise((r) =>
    child.on('close', (status, signal) => {
      proc.exited = { status, signal };
      r(proc.exited);
    }),
  );
  proc.stop = async (signal = 'SIGTERM', graceMs = 10_000) => {
    if (proc.exited) return proc.exited;
    child.kill(signal);
    const t = setTimeout(() => child.kill('SIGKILL'), graceMs);
    const r = await proc.exit;
    clearTimeout(t);
    return r;
  };
  if (opts.t?.after) opts.t.after(() => proc.stop());
  const deadline = Date.now() + (opts.timeoutMs ?? 20_000);
  for (;;) {
    if (proc.exited) {
      throw new Error(`${prog} ${args.join(' ')} ended (${JSON.stringify(proc.exited)}) before it was ready:\n${proc.stderr}`);
    }
    let value;
    try {
      value = opts.ready ? await opts.ready(proc) : true;
    } catch {
      value = undefined;
    }
    if (value) {
      proc.ready = value;
      return proc;
    }
    if (Date.now() > deadline) {
      await proc.stop('SIGKILL');
      throw new Error(`${prog} ${args.join(' ')} was not ready in time:\n${proc.stderr}`);
    }
    await sleep(50);
  }
}

// True once a unix socket accepts a connection.
export function socketAccepts(path) {
  return new Promise((r) => {
    const s = connect(path);
    s.once('connect', () => {
      s.destroy();
      r(true);
    });
    s.once('error', () => r(false));
  });
}

// The page file's record, or null when it is missing or not whole.
export function readPage(path) {
  try {
    return JSON.parse(readFileSync(path, 'utf8'));
  } catch {
    return null;
  }
}

// Starts `qorv-base daemon` in the home on a free page port and waits until it serves: its
// socket accepts and its page file names its address. Resolves to the process with `url`.
// Extra daemon arguments go in opts.args; opts.t stops it after the test.
export async function startBase(home, opts = {}) {
  for (let attempt = 1; ; attempt++) {
    try {
      return await startBaseOn(home, opts.port ?? (await freePort()), opts);
    } catch (e) {
      // The free port was taken by another process before the daemon could listen on it.
      if (opts.port !== undefined || attempt === 3 || !/given with --http, cannot be used/.test(e.message)) throw e;
    }
  }
}

async function startBaseOn(home, port, opts) {
  const args = ['daemon', '--http', `127.0.0.1:${port}`, ...(opts.args ?? [])];
  const proc = await startProcess('qorv-base', args, {
    home,
    env: opts.env,
    t: opts.t,
    timeoutMs: opts.timeoutMs,
    // The page file outlives a daemon: only this process's own record counts.
    ready: async (p) => {
      const page = readPage(home.pageFile);
      return page?.url && page.pid === p.child.pid && (await socketAccepts(home.socket)) ? page.url : null;
    },
  });
  proc.url = proc.ready;
  return proc;
}

// Starts `vantrel daemon` on the home's runner socket and waits until the socket accepts.
export async function startRunner(home, opts = {}) {
  return startProcess('vantrel', ['daemon', ...(opts.args ?? [])], {
    home,
    env: opts.env,
    t: opts.t,
    timeoutMs: opts.timeoutMs,
    ready: () => socketAccepts(home.runnerSocket),
  });
}

// A TCP port on 127.0.0.1 that was free a moment ago. It comes from below the range that the
// system hands out by itself, to every listen on port 0 and to every outgoing connection, so
// that until the test listens on it only another caller of this function could take it, and
// never twice in one test file.
const portsGiven = new Set();
export async function freePort() {
  let [low] = [32768];
  try {
    [low] = readFileSync('/proc/sys/net/ipv4/ip_local_port_range', 'utf8').trim().split(/\s+/).map(Number);
  } catch {}
  const first = 20000;
  if (!(low > first + 1000)) return systemPort();
  for (;;) {
    const port = first + Math.floor(Math.random() * (low - first));
    if (portsGiven.has(port) || !(await listens(port))) continue;
    portsGiven.add(port);
    return port;
  }
}

function listens(port) {
  return new Promise((r) => {
    const srv = createServer();
    srv.unref();
    srv.once('error', () => r(false));
    srv.listen(port, '127.0.0.1', () => srv.close(() => r(true)));
  });
}

function systemPort() {
  return new Promise((r, reject) => {
    const srv = createServer();
    srv.unref();
    srv.on('error', reject);
    srv.listen(0, '127.0.0.1', () => {
      const { port } = srv.address();
      srv.close(() => r(port));
    });
  });
}

// A process id that belongs to no running process: one that has just ended.
export async function deadPid() {
  const r = await run('/bin/true');
  return r.pid;
}

// Polls fn every 50 ms until it gives something truthy, which it returns; throws after timeoutMs.
export async function until(fn, what, timeoutMs = 20_000) {
  const end = Date.now() + timeoutMs;
  for (;;) {
    const v = await fn();
    if (v) return v;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await sleep(50);
  }
}
