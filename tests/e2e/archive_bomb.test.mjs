// Archives of about a megabyte that expand past a gigabyte, sent to the base's extract route:
// the extraction stops at its bound, says why, keeps nothing of what it wrote, and the daemon
// goes on as before.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { existsSync, mkdirSync, readdirSync, readFileSync, statSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { makeHome, startBase } from './lib/harness.mjs';
import { send } from './lib/request.mjs';
import { tar } from './lib/archives.mjs';

const MiB = 1 << 20;
const GiB = 1 << 30;

// Writes a zip of zero-filled entries ([name, bytes]) or a .gz of zeros, at the strongest
// compression, streaming so that nothing holds the expanded size.
function bomb(file, entries) {
  execFileSync('python3', ['-c', `
import gzip, json, sys, zipfile
out, entries = sys.argv[1], json.loads(sys.argv[2])
chunk = bytes(1 << 20)
def fill(f, size):
    for _ in range(size >> 20):
        f.write(chunk)
if out.endswith(".gz"):
    with gzip.open(out, "wb", 9) as f:
        fill(f, entries[0][1])
else:
    with zipfile.ZipFile(out, "w", zipfile.ZIP_DEFLATED, compresslevel=9) as z:
        for name, size in entries:
            with z.open(name, "w", force_zip64=True) as f:
                fill(f, size)
`, file, JSON.stringify(entries)]);
}

function usage(pid) {
  const status = readFileSync(`/proc/${pid}/status`, 'utf8');
  const field = (name) => Number(status.match(new RegExp(`^${name}:\\s+(\\d+)`, 'm'))[1]);
  return { threads: field('Threads'), rssKiB: field('VmRSS'), fds: readdirSync(`/proc/${pid}/fd`).length };
}

// Every path below dir, relative and sorted.
const tree = (dir) => execFileSync('find', ['.', '-mindepth', '1'], { cwd: dir, encoding: 'utf8' })
  .split('\n').filter(Boolean).map((p) => p.slice(2)).sort();

test('an archive that expands past its bound is stopped, and nothing of it stays', { timeout: 600000 }, async (t) => {
  const home = makeHome(t);
  const base = await startBase(home, { t });
  const pid = base.child.pid;
  const work = join(home.dir, 'w');
  mkdirSync(work);
  const extract = (path, destination) => send({ socket: home.socket, method: 'POST', path: '/v1/files/extract',
    body: JSON.stringify({ path, destination }) });
  const before = usage(pid);

  const cases = [
    ['one entry past the bound', 'one.zip', [['zeros.bin', GiB + 256 * MiB]]],
    // Each entry alone well within the bound, together past it; in folders that go too.
    ['many entries past the bound together', 'many.zip',
      Array.from({ length: 14 }, (_, i) => [`a/b${i % 3}/part-${i}.bin`, 96 * MiB])],
    ['a gzip stream past the bound', 'zeros.bin.gz', [['', GiB + 256 * MiB]]],
  ];
  for (const [name, file, entries] of cases) {
    const archive = join(work, file);
    bomb(archive, entries);
    const size = statSync(archive).size;
    assert.ok(size < 2 * MiB, `${name}: the archive is ${size} bytes`);
    // Into a folder that holds a file of its own, which stays.
    const into = join(work, `into-${file}`);
    mkdirSync(into);
    writeFileSync(join(into, 'keep.txt'), 'mine');
    const r = await extract(archive, into);
    assert.deepEqual([r.status, r.json], [400, {
      message: `the archive expands to more than ${GiB} bytes (100 times its size, and at least ${GiB}); nothing of it was kept`,
    }], name);
    assert.deepEqual(tree(into), ['keep.txt'], name);
    assert.equal(readFileSync(join(into, 'keep.txt'), 'utf8'), 'mine', name);
  }

  // The daemon is as it was: it answers, extracts a sound archive, and holds no more threads,
  // descriptors or memory than before.
  assert.equal((await send({ socket: home.socket, path: '/v1/health' })).status, 200);
  writeFileSync(join(work, 'ok.tar'), tar([{ name: 'd', type: 'dir' }, { name: 'd/f.txt', type: 'file', data: 'fine' }]));
  const ok = await extract(join(work, 'ok.tar'), join(work, 'ok'));
  assert.equal(ok.status, 200, ok.text);
  assert.equal(readFileSync(join(work, 'ok', 'd', 'f.txt'), 'utf8'), 'fine');
  const after = usage(pid);
  assert.ok(after.threads <= before.threads + 4, `threads ${before.threads} -> ${after.threads}`);
  assert.ok(after.fds <= before.fds + 4, `descriptors ${before.fds} -> ${after.fds}`);
  assert.ok(after.rssKiB < before.rssKiB + 64 * 1024, `resident memory ${before.rssKiB} KiB -> ${after.rssKiB} KiB`);
  assert.equal(existsSync(join(work, 'zeros.bin')), false);
});
