// What the Windows stand-ins share: their state under %SystemRoot%, a log of their calls and
// the Windows rule for splitting a command line into arguments.
import fs from 'node:fs';
import path from 'node:path';

export function stateDir(name) {
  const root = process.env.SystemRoot;
  if (!root) {
    console.log('ERROR: SystemRoot is not set.');
    process.exit(1);
  }
  const dir = path.join(root, name);
  fs.mkdirSync(dir, { recursive: true });
  return dir;
}

export function logCall(tool, args) {
  fs.appendFileSync(path.join(stateDir('.'), 'calls.log'), JSON.stringify([tool, ...args]) + '\n');
}

// CommandLineToArgvW: blanks and tabs separate; 2n backslashes before a quote give n and the
// quote toggles, 2n+1 give n and a literal quote; other backslashes are literal.
export function splitCommandLine(s) {
  const out = [];
  let cur = '', inArg = false, quoted = false;
  for (let i = 0; i < s.length; i++) {
    const c = s[i];
    if ((c === ' ' || c === '\t') && !quoted) {
      if (inArg) out.push(cur);
      cur = '';
      inArg = false;
      continue;
    }
    inArg = true;
    if (c === '\\') {
      let n = 0;
      while (s[i] === '\\') { n++; i++; }
      if (s[i] === '"') {
        cur += '\\'.repeat(Math.floor(n / 2));
        if (n % 2) cur += '"';
        else quoted = !quoted;
      } else {
        cur += '\\'.repeat(n);
        i--;
      }
      continue;
    }
    if (c === '"') {
      if (quoted && s[i + 1] === '"') { cur += '"'; i++; }
      else quoted = !quoted;
      continue;
    }
    cur += c;
  }
  if (inArg) out.push(cur);
  return out;
}
