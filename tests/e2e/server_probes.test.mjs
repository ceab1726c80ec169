// Attacks on the base's listeners and file routes, each shaped like the fault it once found,
// with a look at the daemon's threads and descriptors afterwards where the fault was about them.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { connect } from 'node:net';
import { existsSync, mkdirSync, readdirSync, readFileSync, writeFileSync } from 'node:fs';
import { execFileSync } from 'node:child_process';
import { join } from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';
import { makeHome, startBase } from './lib/harness.mjs';
import { send } from './lib/request.mjs';
import { readZip, tar } from './lib/archives.mjs';

// bcrypt of "correct horse" at the lowest cost.
const horse = '$2b$04$jSlW3W5EAHSB5bhxSjU4AOur4vnDtg7gWRpgTurKy/.SeQXSgqSnC';

// The daemon's thread and descriptor counts.
function usage(pid) {
  const status = readFileSync(`/proc/${pid}/status`, 'utf8');
  return {
    threads: Number(status.match(/^Threads:\s+(\d+)/m)[1]),
    fds: readdirSync(`/proc/${pid}/fd`).length,
  };
}

async function until(what, fn, ms = 30000) {
  const end = Date.now() + ms;
  for (;;) {
    const v = await fn();
    if (v) return v;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await sleep(100);
  }
}

// A connection that sends a request header and then one body byte every 2 s; closed tells
// when the base has closed it.
function trickle(where, path) {
  const c = connect(where);
  c.on('error', () => {});
  const t = { closed: false, answer: '' };
  c.on('data', (d) => (t.answer += d));
  c.on('close', () => {
    t.closed = true;
    clearInterval(t.timer);
  });
  c.on('connect', () => {
    c.write(`POST ${path} HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\nContent-Length: 100000\r\n\r\n{`);
    t.timer = setInterval(() => c.write(' '), 2000);
  });
  t.end = () => {
    clearInterval(t.timer);
    c.destroy();
  };
  return t;
}

test('trickling bodies neither hold the connection slots nor the threads', async (t) => {
  const home = makeHome(t);
  const file = join(home.dir, 'config.json');
  writeFileSync(file, JSON.stringify({ username: 'ops', passwordHash: horse }), { mode: 0o600 });
  home.env.QORV_BASE_CONFIG = file;
  const base = await startBase(home, { t });
  const pid = base.child.pid;
  const before = usage(pid);
  const port = Number(new URL(base.url).port);
  // Gated: the 401 goes out at once and the unread body is not waited for. Ungated (the socket):
  // the handler reads the body, which falls behind the minimum rate.
  const slow = [];
  for (let i = 0; i < 300; i++) slow.push(trickle({ host: '127.0.0.1', port }, '/v1/crews'));
  for (let i = 0; i < 300; i++) slow.push(trickle({ path: home.socket }, '/v1/crews'));
  t.after(() => slow.forEach((s) => s.end()));
  await sleep(1000);
  const page = await send({ url: base.url, path: '/v1/health' });
  assert.equal(page.status, 401, 'the page listener still answers');
  const local = await send({ socket: home.socket, path: '/v1/health' });
  assert.equal(local.status, 200, 'the socket still answers');
  await until('every trickling connection closed', () => slow.every((s) => s.closed));
  // A full listener closes some before their header is read; the others are refused at once.
  const answers = new Set(slow.slice(0, 300).map((s) => s.answer.split('\r\n')[0]));
  answers.delete('');
  assert.deepEqual([...answers], ['HTTP/1.1 401 Unauthorized']);
  const after = await until('the threads back', () => {
    const u = usage(pid);
    return u.threads <= before.threads + 8 ? u : null;
  });
  assert.ok(after.fds <= before.fds + 8, `descriptors ${before.fds} -> ${after.fds}`);
});

async function fileSetup(t) {
  const home = makeHome(t);
  const base = await startBase(home, { t });
  const work = join(home.dir, 'w');
  mkdirSync(work);
  const op = (name, body) =>
    send({ socket: home.socket, method: name === 'write' ? 'PUT' : 'POST', path: `/v1/files/${name}`, body: JSON.stringify(body) });
  const get = (name, params) => send({ socket: home.socket, path: `/v1/files/${name}?${new URLSearchParams(params)}` });
  return { home, base, work, op, get, pid: base.child.pid };
}

// Makes levels nested folders "d" below dir, with a file "f" at the bottom, through descriptors
// (a path that deep cannot be named).
function deepTree(dir, levels) {
  execFileSync('python3', ['-c', `
import os, sys
fd = os.open(sys.argv[1], os.O_RDONLY)
for _ in range(int(sys.argv[2])):
    os.mkdir("d", dir_fd=fd)
    nxt = os.open("d", os.O_RDONLY, dir_fd=fd)
    os.close(fd)
    fd = nxt
os.close(os.open("f", os.O_WRONLY | os.O_CREAT, 0o600, dir_fd=fd))
`, dir, String(levels)]);
}

test('deep folders download, or are refused in words, and delete without a descriptor per level', async (t) => {
  const { work, op, get, pid, home } = await fileSetup(t);
  mkdirSync(join(work, 'mid'));
  deepTree(join(work, 'mid'), 1900);
  // Deeper than a path can name (4,096 bytes).
  mkdirSync(join(work, 'deep'));
  deepTree(join(work, 'deep'), 2200);
  // Far fewer descriptors than levels.
  execFileSync('prlimit', ['--pid', String(pid), '--nofile=200:200']);
  const before = usage(pid);

  const mid = await get('download', { path: join(work, 'mid') });
  assert.equal(mid.status, 200, mid.text);
  const entries = readZip(mid.body);
  assert.deepEqual(entries.map((e) => e.name), [`mid/${'d/'.repeat(1900)}f`]);

  const deep = await get('download', { path: join(work, 'deep') });
  assert.equal(deep.status, 400);
  assert.match(deep.json.message, /^the folder is nested too deeply: /);

  for (const name of ['deep', 'mid']) {
    const r = await op('delete', { path: join(work, name) });
    assert.equal(r.status, 200, r.text);
    assert.equal(existsSync(join(work, name)), false);
  }
  assert.equal((await send({ socket: home.socket, path: '/v1/health' })).status, 200);
  assert.ok(usage(pid).fds <= before.fds + 4);
});

test('named pipes are refused, skipped in a folder copy, and never hold a request', async (t) => {
  const { work, op, get } = await fileSetup(t);
  mkdirSync(join(work, 'box'));
  writeFileSync(join(work, 'box', 'a.txt'), 'a');
  execFileSync('mkfifo', [join(work, 'box', 'pipe')]);
  const pipe = join(work, 'box', 'pipe');
  const want = `${pipe} is not a regular file`;
  const download = await get('download', { path: pipe });
  assert.deepEqual([download.status, download.json], [400, { message: want }]);
  const write = await op('write', { path: pipe, content: 'x' });
  assert.deepEqual([write.status, write.json], [400, { message: want }]);
  const copyOne = await op('copy', { source: pipe, destination: join(work, 'pipe2') });
  assert.deepEqual([copyOne.status, copyOne.json], [400, { message: want }]);
  const copy = await op('copy', { source: join(work, 'box'), destination: join(work, 'copy') });
  assert.equal(copy.status, 200, copy.text);
  assert.deepEqual(copy.json.skipped, [pipe]);
  assert.deepEqual(readdirSync(join(work, 'copy')), ['a.txt']);
  const zip = await get('download', { path: join(work, 'box') });
  assert.deepEqual(readZip(zip.body).map((e) => e.name), ['box/a.txt']);
});

test('a folder compressed into itself holds neither the archive nor its temporary file', async (t) => {
  const { work, op, get } = await fileSetup(t);
  mkdirSync(join(work, 'x'));
  writeFileSync(join(work, 'x', 'a.txt'), 'a');
  for (const overwrite of [false, true]) {
    const r = await op('compress', { sources: [join(work, 'x')], destination: join(work, 'x', 'x.zip'), format: 'zip', overwrite });
    assert.equal(r.status, 200, r.text);
    const zip = await get('download', { path: join(work, 'x', 'x.zip') });
    assert.deepEqual(readZip(zip.body).map((e) => e.name), ['x/', 'x/a.txt']);
  }
});

test('a path or name that holds a NUL byte is refused, and nothing is written', async (t) => {
  const { work, home } = await fileSetup(t);
  writeFileSync(join(work, 'x.html'), '<b>x</b>');
  const nul = '%00';
  const cases = [
    ['upload', 'POST', `/v1/files/upload?path=${encodeURIComponent(work)}&name=report.pdf${nul}.txt`, 'data'],
    ['inline download', 'GET', `/v1/files/download?view=1&path=${encodeURIComponent(join(work, 'x.html'))}${nul}.png`],
    ['stat', 'GET', `/v1/files/stat?path=${encodeURIComponent(join(work, 'x.html'))}${nul}`],
    ['write', 'PUT', '/v1/files/write', JSON.stringify({ path: `${join(work, 'w.txt')}\u0000.md`, content: 'x' })],
  ];
  for (const [name, method, path, body] of cases) {
    const r = await send({ socket: home.socket, method, path, body });
    assert.deepEqual([r.status, r.json], [400, { message: 'a path or name holds a NUL byte' }], name);
  }
  assert.deepEqual(readdirSync(work).sort(), ['x.html']);
});

test('no archive leaves a link that leads outside its destination, and valid ones extract', async (t) => {
  const { work, op } = await fileSetup(t);
  writeFileSync(join(work, 'outside.txt'), 'outside');
  const cases = [
    ['a chain through an inner link',
      [{ name: 'd', type: 'dir' }, { name: 'd/l', type: 'symlink', link: '..' }, { name: 'e1', type: 'symlink', link: 'd/l/..' },
        { name: 'e2', type: 'symlink', link: 'd/l/../outside.txt' }],
      'archive entry links outside the destination: e1', ['d', 'd/l']],
    ['a hard link to a link, judged from its own place',
      [{ name: 'a', type: 'dir' }, { name: 'a/b', type: 'dir' }, { name: 'a/b/l', type: 'symlink', link: '../../outside.txt' },
        { name: 'l2', type: 'hardlink', link: 'a/b/l' }],
      'archive entry links outside the destination: l2', ['a', 'a/b', 'a/b/l']],
    ['a file over a link', [{ name: 'sub', type: 'dir' }, { name: 'l', type: 'symlink', link: 'sub' }, { name: 'l', type: 'file', data: 'new' }],
      null, ['l', 'sub']],
  ];
  for (const [i, [name, entries, error, left]] of cases.entries()) {
    const dir = join(work, `c${i}`);
    mkdirSync(dir);
    writeFileSync(join(dir, 'a.tar'), tar(entries));
    const r = await op('extract', { path: join(dir, 'a.tar'), destination: join(dir, 'into') });
    if (error) assert.deepEqual([r.status, r.json], [400, { message: error }], name);
    else assert.equal(r.status, 200, `${name}: ${r.text}`);
    const found = execFileSync('find', ['.', '-mindepth', '1'], { cwd: join(dir, 'into'), encoding: 'utf8' })
      .split('\n').filter(Boolean).map((p) => p.slice(2)).sort();
    assert.deepEqual(found, left, name);
  }
  assert.equal(readFileSync(join(work, 'c2', 'into', 'l'), 'utf8'), 'new');
  assert.equal(readFileSync(join(work, 'outside.txt'), 'utf8'), 'outside');
});
