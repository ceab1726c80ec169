// What the coding agents' stand-ins share. Each reads its script from
// $AGENT_CLIS_DIR/<program>.json when it starts (so a test can change it between runs), logs
// its call to calls.log there, and can start a child in its own process group that outlives
// nothing: ending the group must end it too.
import fs from 'node:fs';
import path from 'node:path';
import { spawn } from 'node:child_process';

const dir = process.env.AGENT_CLIS_DIR ?? '';

export function script(name) {
  try {
    return JSON.parse(fs.readFileSync(path.join(dir, `${name}.json`), 'utf8'));
  } catch {
    return {};
  }
}

// One line per run: the program, its arguments and what of its setting the tests look at.
export function logCall(name, args) {
  if (!dir) return;
  const env = process.env;
  const seen = {};
  for (const k of ['TERM', 'NO_COLOR', 'BROWSER', 'QORV_BASE_GOOGLE_CLIENT_SECRET', 'QORV_HUB_TOKEN', 'KEEP_ME'])
    if (env[k] !== undefined) seen[k] = env[k];
  fs.appendFileSync(
    path.join(dir, 'calls.log'),
    JSON.stringify({ name, args, cwd: process.cwd(), pid: process.pid, env: seen }) + '\n',
  );
}

// A child that sleeps in this process's group; its pid goes to <tag>.child for the test.
export function keepChild(tag) {
  const c = spawn('sleep', ['300'], { stdio: 'ignore' });
  if (dir) fs.writeFileSync(path.join(dir, `${tag}.child`), String(c.pid));
  return c;
}

export const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
export const hang = () => setInterval(() => {}, 1 << 30);

// Lines of standard input, one call each.
export function onInputLines(fn) {
  let buf = '';
  process.stdin.setEncoding('utf8');
  process.stdin.on('data', (d) => {
    buf += d;
    for (let i; (i = buf.indexOf('\n')) >= 0; ) {
      const line = buf.slice(0, i);
      buf = buf.slice(i + 1);
      fn(line);
    }
  });
}

// A status command: prints out, waits sleepMs (hanging with a child when hang is set), exits.
export async function statusRun(tag, s = {}) {
  if (s.hang) {
    keepChild(tag);
    process.stdout.write(s.out ?? '');
    return hang();
  }
  if (s.sleepMs) await sleep(s.sleepMs);
  process.stdout.write(s.out ?? '');
  process.exit(s.exit ?? 0);
}

// A device sign-in: the address in one chunk, the code in a later one, then an end.
export async function deviceRun(tag, s = {}) {
  const url = s.url ?? 'https://auth.example.test/device';
  const code = s.code ?? 'ABCD-EFGH';
  if (s.hang) keepChild(tag);
  if (s.codeFirst) process.stdout.write(`Your code: ${code}\n`);
  process.stdout.write(s.coloured ? `Open \x1b[94m${url}\x1b[0m in your browser\n` : `Open ${url} in your browser\n`);
  await sleep(s.gapMs ?? 300);
  if (!s.codeFirst) process.stdout.write(`Then enter this one-time code: \x1b[1m${code}\x1b[0m\n`);
  if (s.flood) process.stdout.write('x'.repeat(70000) + '\n');
  if (s.hang) return hang();
  await sleep(s.endMs ?? 200);
  if (s.fail) process.stdout.write(`${s.fail}\n`);
  process.exit(s.exit ?? 0);
}
