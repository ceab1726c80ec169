// passwd and hash-password: the local sign-in in config.json, typed on a terminal.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import { describe, test } from 'node:test';

import { baseBin, mode, run, tempHome } from './daemon_harness.mjs';

// Runs qorv-base on a pseudo-terminal (through script(1)), typing the lines given.
function onTerminal(args, env, lines) {
  return new Promise((resolve, reject) => {
    const cmd = [baseBin, ...args].map((a) => `'${a.replaceAll("'", "'\\''")}'`).join(' ');
    const p = spawn('script', ['-qec', cmd, '/dev/null'], { env, stdio: ['pipe', 'pipe', 'pipe'] });
    let out = '';
    p.stdout.on('data', (d) => (out += d));
    p.stderr.on('data', (d) => (out += d));
    p.on('error', reject);
    p.on('close', (code) => resolve({ code, out }));
    p.stdin.on('error', () => {});
    p.stdin.end(lines.map((l) => `${l}\n`).join(''));
  });
}

describe('passwd', () => {
  test('writes username and a bcrypt hash into a new config.json, owner-only', async (t) => {
    const h = tempHome();
    const r = await onTerminal(['passwd', '--config', h.configFile], h.env, ['operator', 'correct horse', 'correct horse']);
    assert.equal(r.code, 0, r.out);
    assert.ok(r.out.includes('Hashing\u2026'), r.out);
    assert.ok(r.out.includes(`wrote ${h.configFile}`), r.out);
    const cfg = JSON.parse(fs.readFileSync(h.configFile, 'utf8'));
    assert.equal(cfg.username, 'operator');
    assert.match(cfg.passwordHash, /^\$2b\$12\$[./A-Za-z0-9]{53}$/);
    assert.deepEqual(Object.keys(cfg), ['username', 'passwordHash', 'google', 'github']);
    assert.equal(mode(h.configFile), 0o600);
  });

  test('keeps every other member and takes --username', async (t) => {
    const h = tempHome();
    fs.mkdirSync(h.home, { recursive: true });
    fs.writeFileSync(h.configFile, JSON.stringify({ publicURL: 'https://base.example', updateChannel: 'nightly' }));
    const r = await onTerminal(['passwd', '--username', 'op2', '--config', h.configFile], h.env, ['12345678', '12345678']);
    assert.equal(r.code, 0, r.out);
    const cfg = JSON.parse(fs.readFileSync(h.configFile, 'utf8'));
    assert.equal(cfg.username, 'op2');
    assert.equal(cfg.publicURL, 'https://base.example');
    assert.equal(cfg.updateChannel, 'nightly');
  });

  const refusals = [
    { name: 'too short', lines: ['1234567', '1234567'], error: 'password must be at least 8 characters' },
    { name: 'different', lines: ['abc', 'abd'], error: 'passwords do not match' },
    { name: 'over 72 bytes', lines: ['x'.repeat(73), 'x'.repeat(73)], error: 'bcrypt: password length exceeds 72 bytes' },
  ];
  for (const c of refusals) {
    test(`a password ${c.name} is refused and nothing is written`, async (t) => {
      const h = tempHome();
      const r = await onTerminal(['passwd', '--username', 'op', '--config', h.configFile], h.env, c.lines);
      assert.equal(r.code, 1, r.out);
      assert.ok(r.out.includes(`qorv-base: ${c.error}`), r.out);
      assert.ok(!fs.existsSync(h.configFile));
    });
  }

  test('without a terminal the prompt is refused before anything is printed', async (t) => {
    const h = tempHome();
    for (const args of [['passwd', '--username', 'op', '--config', h.configFile], ['passwd', '--config', h.configFile], ['hash-password']]) {
      const r = await run(args, h.env, { input: 'secret-pw\nsecret-pw\n' });
      assert.equal(r.code, 1);
      assert.equal(r.stderr, 'qorv-base: password prompt needs a terminal\n');
      assert.equal(r.stdout, '');
    }
    assert.ok(!fs.existsSync(h.configFile));
  });

  test('a config.json that does not load stops passwd before any prompt', async (t) => {
    const h = tempHome();
    fs.mkdirSync(h.home, { recursive: true });
    fs.writeFileSync(h.configFile, '{"username":"only"}');
    const r = await run(['passwd', '--config', h.configFile], h.env);
    assert.equal(r.code, 1);
    assert.equal(r.stderr, 'qorv-base: config needs both username and passwordHash, or neither\n');
  });

  test('usage errors', async () => {
    for (const [args, want] of [
      [['passwd', 'extra'], 'qorv-base: usage: qorv-base passwd [--config file] [--username name]\n'],
      [['hash-password', 'x'], 'qorv-base: usage: qorv-base hash-password\n'],
    ]) {
      const r = await run(args, process.env);
      assert.equal(r.code, 1);
      assert.equal(r.stderr, want);
    }
  });
});

describe('hash-password', () => {
  test('prints the hash on standard output', async (t) => {
    const h = tempHome();
    const r = await onTerminal(['hash-password'], h.env, ['correct horse', 'correct horse']);
    assert.equal(r.code, 0, r.out);
    assert.match(r.out, /\$2b\$12\$[./A-Za-z0-9]{53}\r?\n/);
  });
});
