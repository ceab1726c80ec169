// Pieces shared by the runner's end-to-end tests: a daemon on a unix socket in a short temporary
// home whose images all run the scripted fake agent, and plain HTTP over that socket.
import { request } from 'node:http';
import { join } from 'node:path';
import { mkdirSync } from 'node:fs';
import { setTimeout as sleep } from 'node:timers/promises';
import { makeHome, run, startProcess, socketAccepts, sourceDir } from './lib/harness.mjs';
import { onLines, send } from './lib/request.mjs';

export const fakeAgent = join(sourceDir, 'tests/fakes/acp-agent/agent.mjs');

// A home whose claude and codex images start the fake agent, with its session files inside.
export function runnerHome(t) {
  const home = makeHome(t);
  const cmd = JSON.stringify([process.execPath, fakeAgent]);
  home.work = join(home.dir, 'w');
  mkdirSync(home.work, { recursive: true });
  home.env.VANTREL_IMAGE_CLAUDE_COMMAND = cmd;
  home.env.VANTREL_IMAGE_CODEX_COMMAND = cmd;
  home.env.FAKE_ACP_STATE_DIR = join(home.dir, 'agent');
  home.env.CLAUDE_CONFIG_DIR = join(home.dir, 'claude');
  home.env.CODEX_HOME = join(home.dir, 'codex');
  home.state = join(home.dir, 'state.json');
  return home;
}

// Starts `vantrel daemon` on the home's socket; stops it with an interrupt after the test.
export async function startDaemon(home, t, extraEnv = {}) {
  const proc = await startProcess('vantrel', ['daemon', '--state', home.state], {
    home,
    env: extraEnv,
    ready: () => socketAccepts(home.runnerSocket),
  });
  if (t?.after) t.after(() => proc.stop('SIGINT'));
  return proc;
}

export function vantrel(home, args, opts = {}) {
  return run('vantrel', args, { home, cwd: home.work, ...opts });
}

// One request to the daemon: { status, headers, body, json }, body as text.
export async function api(home, method, path, body) {
  const r = await send({
    socket: home.runnerSocket,
    method,
    path,
    headers: { host: 'vantrel' },
    body: body === undefined || typeof body === 'string' ? body : JSON.stringify(body),
  });
  return { status: r.status, headers: r.headers, body: r.text, json: r.json };
}

// The lines of an NDJSON answer, parsed (keep-alive lines left out).
export function lines(body) {
  return body
    .split('\n')
    .filter((l) => l.trim() !== '')
    .map((l) => JSON.parse(l));
}

// A follow stream kept open: events arrive in `events`, bare newlines count in `keepAlives`.
// `subscribed` resolves once the answer has begun: the daemon subscribes before it answers,
// so nothing journaled from then on can be missed.
export function follow(home, path) {
  const out = { events: [], keepAlives: 0, ended: false, status: 0 };
  let begun;
  out.subscribed = new Promise((r) => (begun = r));
  out.done = new Promise((resolve, reject) => {
    const req = request({ socketPath: home.runnerSocket, method: 'GET', path, headers: { host: 'vantrel' } }, (res) => {
      out.status = res.statusCode;
      begun();
      onLines(res, (line) => {
        if (line === '') out.keepAlives++;
        else out.events.push(JSON.parse(line));
      });
      res.on('end', () => {
        out.ended = true;
        resolve();
      });
      res.on('error', () => resolve());
    });
    req.on('error', (e) => {
      begun();
      reject(e);
    });
    out.close = () => req.destroy();
    req.end();
  });
  return out;
}

// Creates an instance of the fake agent through the API; the answer's record.
export async function create(home, name, extra = {}) {
  const r = await api(home, 'POST', '/v1/instances', { name, image: 'claude', cwd: home.work, ...extra });
  if (r.status !== 201) throw new Error(`create ${name}: ${r.status} ${r.body}`);
  return r.json;
}

// Enqueues a prompt of directives for the fake agent.
export function prompt(home, name, text) {
  return api(home, 'POST', `/v1/instances/${name}/turns`, { params: { prompt: [{ type: 'text', text }] } });
}

// Polls fn until it gives something truthy.
export async function waitFor(fn, what, timeoutMs = 20_000) {
  const deadline = Date.now() + timeoutMs;
  for (;;) {
    const v = await fn();
    if (v) return v;
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}`);
    await sleep(50);
  }
}

// The instance's journal without following.
export async function journal(home, name, query = '') {
  const r = await api(home, 'GET', `/v1/instances/${name}/events${query}`);
  return r.status === 200 ? lines(r.body) : [];
}

// Waits until the journal holds the final event of a turn; gives that event's params.
export async function turnEnd(home, name) {
  return waitFor(async () => {
    const ev = (await journal(home, name)).find(
      (e) => e.payload.method === 'vantrel/turn' && ['completed', 'failed'].includes(e.payload.params.state),
    );
    return ev?.payload.params;
  }, `the end of a turn of ${name}`);
}

// The text the agent said in a journal.
export function said(events) {
  return events
    .filter((e) => e.payload.method === 'session/update' && e.payload.params.update.sessionUpdate === 'agent_message_chunk')
    .map((e) => e.payload.params.update.content.text)
    .join('');
}
