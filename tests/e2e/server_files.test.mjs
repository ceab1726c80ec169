// The file browser's API over the local socket: the file operations, archives with hostile
// entries, upload, download (a folder as a zip read back here), the SVG preview.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import net from 'node:net';
import path from 'node:path';
import { execFileSync } from 'node:child_process';
import { makeHome, startBase } from './lib/harness.mjs';
import { send } from './lib/request.mjs';
import { tar, rar4, readZip } from './lib/archives.mjs';

async function setup(t) {
  const home = makeHome(t);
  const base = await startBase(home, { t });
  const work = path.join(home.dir, 'w');
  fs.mkdirSync(work);
  const q = (params) => new URLSearchParams(params).toString();
  const op = async (name, body, want = 200) => {
    const r = await send({ socket: home.socket, method: name === 'write' ? 'PUT' : 'POST', path: `/v1/files/${name}`, body: JSON.stringify(body) });
    assert.equal(r.status, want, `${name} ${JSON.stringify(body)}: ${r.text}`);
    return r.json;
  };
  const get = async (name, params, want = 200) => {
    const r = await send({ socket: home.socket, path: `/v1/files/${name}?${q(params)}` });
    assert.equal(r.status, want, `${name} ${JSON.stringify(params)}: ${r.text}`);
    return r.json;
  };
  return { home, base, work, op, get, q };
}

test('file operations answer their records, texts and statuses', async (t) => {
  const { home, work, op, get } = await setup(t);
  assert.deepEqual(await op('write', { path: `${work}/docs/a.txt`, content: 'hello <&>' }), { path: `${work}/docs/a.txt`, size: 9 });
  const read = await get('read', { path: `${work}/docs/a.txt` });
  assert.equal(read.content, 'hello <&>');
  assert.equal(read.encoding, 'utf-8');
  assert.equal(read.size, 9);
  assert.match(read.modified, /^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d+)?Z$/);
  assert.equal('truncated' in read, false);

  fs.symlinkSync('docs', path.join(work, 'link'));
  fs.writeFileSync(path.join(work, '.hidden'), '');
  const list = await get('list', { path: work });
  assert.equal(list.path, work);
  assert.equal(list.parent, path.dirname(work));
  assert.deepEqual(list.entries.map((e) => e.name), ['docs', 'link', '.hidden']);
  const link = list.entries[1];
  assert.equal(link.isSymlink, true);
  assert.equal(link.isDir, true);
  assert.equal(link.target, 'docs');
  assert.equal(link.mode, 'Lrwxrwxrwx');
  assert.equal(list.entries[0].mode.startsWith('d'), true);
  assert.equal((await get('list', {})).path, home.dir);
  assert.equal((await get('list', { path: '/' })).parent, '');
  assert.equal((await get('stat', { path: `${work}/docs/a.txt` })).mode, '-rw-r--r--');

  // The body's path wins over the query's.
  const r = await send({ socket: home.socket, method: 'POST', path: `/v1/files/mkdir?path=${work}/q`, body: JSON.stringify({ path: `${work}/b`, extra: 1 }) });
  assert.deepEqual(r.json, { path: `${work}/b` });
  assert.equal(fs.statSync(`${work}/b`).isDirectory(), true);

  const cases = [
    ['mkdir', { path: `${work}/b` }, 409, /file exists/],
    ['mkdir', { path: `${work}/x/y` }, 404, /no such file or directory/],
    ['move', { source: work, destination: `${work}/docs/in` }, 400, /^destination is inside the source$/],
    ['copy', { source: `${work}/docs`, destination: `${work}/b` }, 409, /^destination already exists$/],
    ['move', { source: `${work}/none`, destination: `${work}/n2` }, 404, /no such file or directory/],
    ['delete', { path: home.dir }, 400, /^cannot delete the home directory$/],
  ];
  for (const [name, body, status, message] of cases) {
    const j = await op(name, body, status);
    assert.match(j.message, message, name);
  }
  assert.equal(fs.existsSync(home.dir), true);

  assert.deepEqual(await op('mkdir', { path: `${work}/b`, parents: true }), { path: `${work}/b` });
  assert.deepEqual(await op('copy', { source: `${work}/docs`, destination: `${work}/b`, overwrite: true }), { source: `${work}/docs`, destination: `${work}/b` });
  assert.equal(fs.readFileSync(`${work}/b/a.txt`, 'utf8'), 'hello <&>');
  await op('move', { source: `${work}/b/a.txt`, destination: `${work}/m/a.txt` });
  assert.equal(fs.existsSync(`${work}/b/a.txt`), false);
  assert.deepEqual(await op('delete', { path: `${work}/m` }), { path: `${work}/m` });
  assert.equal(fs.existsSync(`${work}/m`), false);
  await op('delete', { path: `${work}/never/was` });

  fs.writeFileSync(`${work}/big.txt`, 'x'.repeat(8 * 1024 * 1024 + 1));
  assert.equal((await get('read', { path: `${work}/big.txt` }, 413)).message, 'file is too large; use download');
  assert.equal((await get('read', { path: `${work}/big.txt`, head: 'true' }, 413)).message, 'file is too large; use download');
  const head = await get('read', { path: `${work}/big.txt`, head: '1' });
  assert.equal(head.content.length, 524288);
  assert.equal(head.truncated, true);
  fs.writeFileSync(`${work}/bin`, Buffer.from([0xff, 0, 1]));
  assert.equal((await get('read', { path: `${work}/bin` }, 415)).message, 'binary file; use download');
  assert.equal((await get('read', { path: work }, 400)).message, 'not a regular file');

  const bad = await send({ socket: home.socket, method: 'POST', path: '/v1/files/mkdir', body: '{"path": ' });
  assert.equal(bad.status, 400);
  assert.deepEqual(bad.json, { message: 'invalid request body' });
});

test('archives round-trip and refuse hostile entries', async (t) => {
  const { home, work, op, get } = await setup(t);
  fs.mkdirSync(`${work}/src/dir/empty`, { recursive: true });
  fs.writeFileSync(`${work}/src/top.txt`, 'top');
  fs.writeFileSync(`${work}/src/dir/inner.txt`, 'inner');
  const settings = await send({ socket: home.socket, path: '/v1/settings/files' });
  assert.deepEqual(settings.json, { sevenZip: true, sevenZipInstalled: true });

  for (const format of ['zip', 'tar', 'tar.gz', '7z']) {
    const made = await op('compress', { sources: [`${work}/src/top.txt`, `${work}/src/dir`], destination: `${work}/out-${format}`, format });
    assert.equal(made.path, `${work}/out-${format}.${format}`);
    const again = await op('compress', { sources: [`${work}/src/top.txt`], destination: made.path, format }, 409);
    assert.equal(again.message, 'destination already exists');
    assert.deepEqual(await op('extract', { path: made.path, destination: `${work}/x-${format}` }), { path: `${work}/x-${format}` });
    assert.equal(fs.readFileSync(`${work}/x-${format}/top.txt`, 'utf8'), 'top', format);
    assert.equal(fs.readFileSync(`${work}/x-${format}/dir/inner.txt`, 'utf8'), 'inner', format);
  }
  // An archive another program made.
  execFileSync('xz', ['-k', `${work}/out-tar.tar`]);
  await op('extract', { path: `${work}/out-tar.tar.xz`, destination: `${work}/x-xz` });
  assert.equal(fs.readFileSync(`${work}/x-xz/top.txt`, 'utf8'), 'top');
  assert.equal(fs.readdirSync(work).some((n) => n.startsWith('.qorv-base-archive-')), false);

  fs.mkdirSync(`${work}/outside`);
  fs.writeFileSync(`${work}/outside/secret`, 'secret');
  const attacks = [
    ['parent.tar', tar([{ name: 'ok.txt', type: 'file', data: 'ok' }, { name: '../x', type: 'file', data: 'bad' }]), 'archive entry escapes the destination: ../x'],
    ['inner.tar', tar([{ name: 'a/../../x', type: 'file', data: 'bad' }]), 'archive entry escapes the destination: a/../../x'],
    ['abs.tar', tar([{ name: `${work}/outside/abs`, type: 'file', data: 'bad' }]), `archive entry escapes the destination: ${work}/outside/abs`],
    ['through.tar', tar([{ name: 'd', type: 'symlink', link: '.' }, { name: 'e', type: 'symlink', link: 'd' }, { name: 'e/f', type: 'file', data: 'bad' }]), 'archive entry writes through a symlink: e'],
    ['linkout.tar', tar([{ name: 'd', type: 'symlink', link: '../outside' }, { name: 'd/secret', type: 'file', data: 'bad' }]), 'archive entry links outside the destination: d'],
    ['hard.tar', tar([{ name: 'h', type: 'hardlink', link: '../outside/secret' }]), 'archive entry escapes the destination: ../outside/secret'],
    ['up.rar', rar4([{ name: '../x', mode: 0o100644, data: 'bad' }]), 'archive entry escapes the destination: ../x'],
    ['link.rar', rar4([{ name: 'sub', mode: 0o040755 }, { name: 'd', mode: 0o120777, data: 'sub' }, { name: 'd/f', mode: 0o100644, data: 'bad' }]), 'archive entry writes through a symlink: d'],
    ['out.rar', rar4([{ name: 'd', mode: 0o120777, data: '/etc' }]), 'archive entry links outside the destination: d'],
  ];
  for (const [name, bytes, message] of attacks) {
    fs.writeFileSync(`${work}/${name}`, bytes);
    const j = await op('extract', { path: `${work}/${name}`, destination: `${work}/into-${name}` }, 400);
    assert.equal(j.message, message, name);
  }
  assert.equal(fs.readFileSync(`${work}/into-parent.tar/ok.txt`, 'utf8'), 'ok');
  assert.equal(fs.existsSync(`${work}/x`), false);
  assert.deepEqual(fs.readdirSync(`${work}/outside`), ['secret']);
  assert.equal(fs.readFileSync(`${work}/outside/secret`, 'utf8'), 'secret');

  fs.writeFileSync(`${work}/notes.txt`, 'n');
  assert.equal((await op('extract', { path: `${work}/notes.txt`, destination: `${work}/n` }, 400)).message, 'not an archive qorv-base can extract');
  assert.equal((await op('extract', { path: `${work}/out-zip.zip` }, 400)).message, 'destination is required');
  assert.equal((await op('compress', { sources: ['/'], destination: `${work}/r`, format: 'zip' }, 400)).message, 'cannot compress the root directory');
  assert.equal((await op('compress', { sources: [`${work}/src/top.txt`], destination: `${work}/r`, format: 'rar' }, 400)).message, 'unsupported archive format');
});

test('upload, download and the SVG preview', async (t) => {
  const { home, base, work, q } = await setup(t);
  const up = (params, body) => send({ socket: home.socket, method: 'POST', path: `/v1/files/upload?${q(params)}`, headers: { 'Content-Type': 'application/octet-stream' }, body });
  let r = await up({ path: `${work}/new/place`, name: 'a/b/c.txt' }, 'first');
  assert.equal(r.status, 200);
  assert.deepEqual(r.json, { path: `${work}/new/place/c.txt`, size: 5 });
  assert.equal(fs.readFileSync(`${work}/new/place/c.txt`, 'utf8'), 'first');
  for (const overwrite of [undefined, '1']) {
    r = await up({ path: `${work}/new/place`, name: 'c.txt', ...(overwrite ? { overwrite } : {}) }, 'second');
    assert.equal(r.status, 400);
    assert.deepEqual(r.json, { message: 'file already exists' });
  }
  r = await up({ path: `${work}/new/place`, name: 'c.txt', overwrite: 'true' }, 'second');
  assert.equal(r.status, 200);
  assert.equal(fs.readFileSync(`${work}/new/place/c.txt`, 'utf8'), 'second');
  for (const name of ['', '.', '/', '..']) {
    r = await up({ path: `${work}/new/place`, name }, 'x');
    assert.deepEqual([r.status, r.json], [400, { message: 'destination and filename are required' }], name);
  }
  assert.deepEqual(fs.readdirSync(`${work}/new/place`), ['c.txt']);
  // A body cut off half way keeps the old file and leaves no temporary file beside it.
  const cut = net.createConnection(home.socket);
  await new Promise((resolve) => cut.once('connect', resolve));
  cut.write(`POST /v1/files/upload?${q({ path: `${work}/new/place`, name: 'c.txt', overwrite: 'true' })} HTTP/1.1\r\n` +
    'Host: x\r\nContent-Type: application/octet-stream\r\nContent-Length: 1000000\r\n\r\npart of it');
  for (let i = 0; i < 100 && fs.readdirSync(`${work}/new/place`).length < 2; i++) await new Promise((resolve) => setTimeout(resolve, 50));
  assert.equal(fs.readdirSync(`${work}/new/place`).length, 2, 'the upload is under way');
  cut.destroy();
  for (let i = 0; i < 100 && fs.readdirSync(`${work}/new/place`).length > 1; i++) await new Promise((resolve) => setTimeout(resolve, 50));
  assert.deepEqual(fs.readdirSync(`${work}/new/place`), ['c.txt']);
  assert.equal(fs.readFileSync(`${work}/new/place/c.txt`, 'utf8'), 'second');

  fs.writeFileSync(`${work}/x.png`, Buffer.from([0x89, 0x50, 0x4e, 0x47]));
  fs.writeFileSync(`${work}/x.svg`, '<svg xmlns="http://www.w3.org/2000/svg"><script>alert(1)</script></svg>');
  fs.writeFileSync(`${work}/x.html`, '<script>alert(1)</script>');
  fs.writeFileSync(`${work}/empty`, '');
  const down = (params) => send({ url: base.url, path: `/v1/files/download?${q(params)}` });
  const cases = [
    [{ path: `${work}/x.png`, view: '1' }, 'image/png', 'inline; filename="x.png"'],
    [{ path: `${work}/x.png` }, 'application/octet-stream', 'attachment; filename="x.png"'],
    [{ path: `${work}/x.svg`, view: '1' }, 'application/octet-stream', 'attachment; filename="x.svg"'],
    [{ path: `${work}/x.html`, view: '1' }, 'application/octet-stream', 'attachment; filename="x.html"'],
  ];
  for (const [params, type, disposition] of cases) {
    r = await down(params);
    assert.equal(r.status, 200);
    assert.equal(r.headers['content-type'], type);
    assert.equal(r.headers['content-disposition'], disposition);
    assert.equal(r.headers['content-security-policy'], "sandbox; default-src 'none'");
    assert.equal(r.headers['x-content-type-options'], 'nosniff');
  }
  r = await down({ path: `${work}/empty` });
  assert.deepEqual([r.status, r.body.length], [200, 0]);
  r = await down({ path: `${work}/missing` });
  assert.deepEqual([r.status, r.json], [404, { message: 'not found' }]);
  r = await down({});
  assert.deepEqual([r.status, r.json], [400, { message: 'path is required' }]);

  fs.mkdirSync(`${work}/reports/sub`, { recursive: true });
  fs.mkdirSync(`${work}/reports/empty`);
  fs.writeFileSync(`${work}/reports/a.txt`, 'a'.repeat(100000));
  fs.writeFileSync(`${work}/reports/sub/b.txt`, 'b');
  fs.writeFileSync(`${work}/secret`, 'secret');
  fs.symlinkSync('../secret', `${work}/reports/out`);
  r = await down({ path: `${work}/reports` });
  assert.equal(r.status, 200);
  assert.equal(r.headers['content-type'], 'application/zip');
  assert.equal(r.headers['content-disposition'], 'attachment; filename="reports.zip"');
  const entries = readZip(r.body);
  assert.deepEqual(entries.map((e) => e.name), ['reports/a.txt', 'reports/sub/b.txt']);
  assert.equal(entries[0].method, 8);
  assert.equal(entries[0].data.toString(), 'a'.repeat(100000));

  const render = (p) => send({ socket: home.socket, path: `/v1/files/render?${q({ path: p })}` });
  const svg = (box) => `<svg xmlns="http://www.w3.org/2000/svg" ${box}><rect width="5" height="5" fill="red"/></svg>`;
  for (const [name, box, w, h] of [['wide.svg', 'viewBox="0 0 4096 1024"', 2048, 512], ['small.SVG', 'viewBox="0 0 10 10"', 10, 10], ['none.svg', '', 512, 512]]) {
    fs.writeFileSync(`${work}/${name}`, svg(box));
    r = await render(`${work}/${name}`);
    assert.equal(r.status, 200, name + r.body);
    assert.equal(r.headers['content-type'], 'image/png');
    assert.equal(r.headers['cache-control'], 'private, no-store');
    assert.deepEqual([r.body.readUInt32BE(16), r.body.readUInt32BE(20)], [w, h], name);
  }
  fs.writeFileSync(`${work}/broken.svg`, '<svg><g></svg');
  fs.writeFileSync(`${work}/page.svg`, '<html></html>');
  fs.writeFileSync(`${work}/p.svgz`, '');
  for (const [p, message] of [
    [`${work}/broken.svg`, 'could not parse this SVG'],
    [`${work}/page.svg`, 'not an SVG document'],
    [`${work}/p.svgz`, 'only SVG files are rendered'],
    ['', 'path is required'],
  ]) {
    r = await render(p);
    assert.deepEqual([r.status, r.json], [400, { message }], p);
  }
});
