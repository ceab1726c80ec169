// How a test puts the stand-ins first on a daemon's PATH and scripts them.
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

export const clisDir = path.dirname(fileURLToPath(import.meta.url));

// The stand-ins' folder for scripts and logs under root, and the daemon's variables for it.
export function agentClis(root, { onPath = true } = {}) {
  const dir = path.join(root, 'clis');
  fs.mkdirSync(dir, { recursive: true });
  return {
    dir,
    env: {
      PATH: onPath ? `${clisDir}:${process.env.PATH}` : process.env.PATH.split(':').filter((p) => p !== clisDir).join(':'),
      AGENT_CLIS_DIR: dir,
    },
    script(name, value) {
      fs.writeFileSync(path.join(dir, `${name}.json`), JSON.stringify(value));
    },
    calls(name) {
      let text = '';
      try {
        text = fs.readFileSync(path.join(dir, 'calls.log'), 'utf8');
      } catch {}
      return text.split('\n').filter(Boolean).map((l) => JSON.parse(l)).filter((c) => !name || c.name === name);
    },
    child(tag) {
      return Number(fs.readFileSync(path.join(dir, `${tag}.child`), 'utf8'));
    },
  };
}

export function alive(pid) {
  try {
    const stat = fs.readFileSync(`/proc/${pid}/stat`, 'latin1');
    return stat.match(/\) (\S)/)?.[1] !== 'Z';
  } catch {
    return false;
  }
}
