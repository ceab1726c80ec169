// A real `vantrel daemon` in a temporary home with the scripted fake agent as its claude image,
// and the few calls the runner's benchmarks make to it.
import { spawn } from 'node:child_process';
import { request } from 'node:http';
import { mkdtempSync, mkdirSync, readFileSync, rmSync, existsSync } from 'node:fs';
import { join } from 'node:path';
import { connect } from 'node:net';
import { setTimeout as sleep } from 'node:timers/promises';

export { onLines } from '../../tests/e2e/lib/request.mjs';

export function rssKiB(pid, field = 'VmRSS') {
  const m = readFileSync(`/proc/${pid}/status`, 'utf8').match(new RegExp(`${field}:\\s+(\\d+) kB`));
  return m ? Number(m[1]) : 0;
}

export function readBaseline(file) {
  return Object.fromEntries(
    readFileSync(file, 'utf8')
      .split('\n')
      .filter((l) => l.trim() && !l.startsWith('#'))
      .map((l) => l.trim().split(/\s+/))
      .map(([k, v]) => [k, Number(v)]),
  );
}

// Starts the daemon; resolves once its socket answers.
export async function startRunner(buildDir, sourceDir) {
  const vantrel = join(buildDir, 'vantrel/cmd/vantrel/vantrel');
  const agent = join(sourceDir, 'tests/fakes/acp-agent/agent.mjs');
  if (!existsSync(vantrel) || !existsSync(agent)) throw new Error('bench runner: vantrel or the fake agent is missing');
  const dir = mkdtempSync('/tmp/vb-');
  const socket = join(dir, 'v.sock');
  const work = join(dir, 'w');
  mkdirSync(work);
  const env = {
    PATH: process.env.PATH,
    HOME: dir,
    LOCALAPPDATA: dir,
    VANTREL_IMAGE_CLAUDE_COMMAND: JSON.stringify([process.execPath, agent]),
    FAKE_ACP_STATE_DIR: join(dir, 'agent'),
  };
  const daemon = spawn(vantrel, ['daemon', '--host', `unix://${socket}`, '--state', join(dir, 'state.json')], {
    env,
    stdio: 'ignore',
  });
  const exited = new Promise((r) => daemon.once('exit', r));

  function api(method, path, body, agentOpt) {
    return new Promise((resolve, reject) => {
      const req = request({ socketPath: socket, method, path, agent: agentOpt, headers: { host: 'vantrel' } }, (res) => {
        let data = '';
        res.setEncoding('utf8');
        res.on('data', (d) => (data += d));
        res.on('end', () => resolve({ status: res.statusCode, body: data }));
      });
      req.on('error', reject);
      req.end(body === undefined ? undefined : JSON.stringify(body));
    });
  }

  async function stop() {
    daemon.kill('SIGINT');
    await exited;
    rmSync(dir, { recursive: true, force: true });
  }

  try {
    for (let i = 0; ; i++) {
      const ok = await new Promise((r) => {
        const s = connect(socket);
        s.once('connect', () => (s.destroy(), r(true)));
        s.once('error', () => r(false));
      });
      if (ok) break;
      if (i >= 200) throw new Error('the daemon did not start');
      await sleep(50);
    }
  } catch (e) {
    await stop();
    throw e;
  }
  return { dir, socket, work, env, agent, pid: daemon.pid, api, stop };
}
