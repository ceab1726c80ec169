// Driver of bench/windows/run.sh: the same rounds for the Linux programs and for the Windows
// ones under Wine, each with its runner up: the daemon's start until its page file names its
// address, and a fixed time of health requests from a few keep-alive connections.
import { spawn, spawnSync } from 'node:child_process';
import fs from 'node:fs';
import http from 'node:http';
import path from 'node:path';

const [build, winBuild, baselineFile, tmp] = process.argv.slice(2);
const programs = {
  linux: { base: path.join(build, 'qorv-base/cmd/qorv-base/qorv-base'), runner: path.join(build, 'vantrel/cmd/vantrel/vantrel') },
  wine: { base: path.join(winBuild, 'qorv-base/cmd/qorv-base/qorv-base.exe'), runner: path.join(winBuild, 'vantrel/cmd/vantrel/vantrel.exe') },
};
for (const p of Object.values(programs).flatMap(Object.values)) if (!fs.existsSync(p)) {
  console.error(`bench: ${p} is not built (make build, make windows)`);
  process.exit(1);
}
const rounds = 5, loadMs = 3000, connections = 8;
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const z = (p) => 'Z:' + p.replaceAll('/', '\\');
const children = [];
process.on('exit', () => children.forEach((c) => c.kill('SIGKILL')));

// Each side: how to start a program, and the base's environment for a round.
const wineEnv = { ...process.env, WINEPREFIX: path.join(tmp, 'prefix'), WINEDEBUG: '-all', WINEDLLOVERRIDES: 'mscoree,mshtml=' };
const sides = {
  linux: {
    start: (exe, args, env) => spawn(exe, args, { env: { PATH: process.env.PATH, HOME: tmp, ...env }, stdio: 'ignore' }),
    env: (d) => ({ QORV_BASE_HOST: `unix://${path.join(d, 'b.sock')}`, QORV_BASE_HOME: path.join(d, 'home'),
      VANTREL_HOST: `unix://${path.join(tmp, 'v.sock')}`, QORV_HUB_URL: 'http://127.0.0.1:9' }),
    runnerEnv: { VANTREL_HOST: `unix://${path.join(tmp, 'v.sock')}`, LOCALAPPDATA: path.join(tmp, 'local') },
  },
  wine: {
    start: (exe, args, env) => spawn('wine', [exe, ...args], { env: { ...wineEnv, ...env }, stdio: 'ignore' }),
    env: (d) => ({ QORV_BASE_HOST: `unix://${z(path.join(d, 'b.sock'))}`, QORV_BASE_HOME: z(path.join(d, 'home')),
      QORV_HUB_URL: 'http://127.0.0.1:9' }),
    runnerEnv: {},
  },
};

async function pageOf(file, child, limitMs) {
  for (const end = Date.now() + limitMs; Date.now() < end; await sleep(5)) {
    try {
      const p = JSON.parse(fs.readFileSync(file, 'utf8'));
      if (p.url) return p;
    } catch {}
    if (child.exitCode !== null) break;
  }
  throw new Error(`bench: no page file at ${file}`);
}

// Requests from a few keep-alive connections for loadMs; answers per second.
async function healthRate(url) {
  const agent = new http.Agent({ keepAlive: true, maxSockets: connections });
  const get = () => new Promise((resolve, reject) => {
    http.get(`${url}/v1/health`, { agent }, (res) => {
      let body = '';
      res.on('data', (d) => (body += d));
      res.on('end', () => (res.statusCode === 200 && body.includes('"vantrel":"ok"') ? resolve() : reject(new Error(`bench: health answered ${res.statusCode} ${body}`))));
    }).on('error', reject);
  });
  await get();
  let done = 0;
  const end = performance.now() + loadMs;
  const started = performance.now();
  await Promise.all(Array.from({ length: connections }, async () => {
    while (performance.now() < end) {
      await get();
      done++;
    }
  }));
  agent.destroy();
  return done / ((performance.now() - started) / 1000);
}

async function measure(name) {
  const side = sides[name];
  const runner = side.start(programs[name].runner, ['daemon'], side.runnerEnv);
  children.push(runner);
  const starts = [];
  let rate = 0;
  for (let i = 0; i < rounds; i++) {
    const d = path.join(tmp, `${name}${i}`);
    fs.mkdirSync(d, { recursive: true });
    const t0 = performance.now();
    const base = side.start(programs[name].base, ['daemon', '--http', '127.0.0.1:0'], side.env(d));
    children.push(base);
    const page = await pageOf(path.join(d, 'page.json'), base, 120000);
    starts.push(performance.now() - t0);
    // The runner's pipe may still be coming up in the first round.
    if (i === rounds - 1) {
      for (const end = Date.now() + 60000; ; await sleep(200)) {
        try {
          rate = await healthRate(page.url);
          break;
        } catch (e) {
          if (Date.now() > end) throw e;
        }
      }
    }
    base.kill('SIGKILL');
    await new Promise((r) => (base.exitCode !== null ? r() : base.on('close', r)));
  }
  runner.kill('SIGKILL');
  return { startMs: starts.sort((a, b) => a - b)[Math.floor(rounds / 2)], rate };
}

// A new prefix is set up before its first program, so that no round pays for it.
spawnSync('wineboot', ['--init'], { env: wineEnv, timeout: 120000 });
spawnSync('wineserver', ['--wait'], { env: wineEnv, timeout: 120000 });
const linux = await measure('linux');
const wine = await measure('wine');
const b = JSON.parse(fs.readFileSync(baselineFile, 'utf8'));
const line = (label, v, base, unit) => console.log(`${label} ${v.toFixed(1)}${unit} (baseline ${base}, ratio ${(v / base).toFixed(2)})`);
line('linux_start_to_page_ms', linux.startMs, b.linuxStartMs, '');
line('wine_start_to_page_ms', wine.startMs, b.wineStartMs, '');
line('linux_health_per_s', linux.rate, b.linuxHealthPerS, '');
line('wine_health_per_s', wine.rate, b.wineHealthPerS, '');
console.log(`wine_of_linux start ${(wine.startMs / linux.startMs).toFixed(1)}x, health ${(linux.rate / wine.rate).toFixed(1)}x slower`);
process.exit(0);
