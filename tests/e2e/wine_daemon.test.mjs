// qorv-base.exe and vantrel.exe together under Wine: the base reaches the runner over its named
// pipe, serves its page and its command line over its local endpoint, gives way to a daemon that
// already serves the account, and restarts under the launcher when it ends with 75.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import { createServer } from 'node:http';
import path from 'node:path';
import { after, describe, test } from 'node:test';
import { until, readPage } from './lib/harness.mjs';
import { send } from './lib/request.mjs';
import { installTar, winePrefix, winPrograms as exe, wineSkip, z } from './lib/wine.mjs';
import { tar, readZip } from './lib/archives.mjs';
import { startHub } from '../fakes/hub/hub.mjs';
import { startFeed } from '../fakes/update-feed/feed.mjs';

// A runner that keeps the instance requests it is sent and refuses them: what the base asks
// for, without an agent to start.
async function recordingRunner() {
  const created = [];
  const server = createServer((req, res) => {
    let body = '';
    req.on('data', (d) => (body += d));
    req.on('end', () => {
      const route = `${req.method} ${new URL(req.url, 'http://runner').pathname.replace(/^\/v1/, '')}`;
      if (route === 'POST /instances') created.push(JSON.parse(body));
      const [status, answer] = route === 'GET /_ping' ? [200, 'OK'] : route === 'GET /instances' ? [200, '[]']
        : [503, JSON.stringify({ message: 'no agents here' })];
      res.writeHead(status, { 'content-type': 'application/json' }).end(answer);
    });
  });
  await new Promise((r) => server.listen(0, '127.0.0.1', r));
  return { created, url: `tcp://127.0.0.1:${server.address().port}`, close: () => server.close() };
}

describe('qorv-base.exe with vantrel.exe under Wine', { skip: wineSkip }, () => {
  const w = winePrefix();
  // Each base gets its own endpoint and home in the test's folder.
  const baseEnv = (name, more = {}) => {
    const d = path.join(w.dir, name);
    fs.mkdirSync(d, { recursive: true });
    return {
      pageFile: path.join(d, 'page.json'),
      env: { QORV_BASE_HOST: `unix://${z(path.join(d, 'qorv-base.sock'))}`, QORV_BASE_HOME: z(path.join(d, 'home')),
        QORV_HUB_URL: 'http://127.0.0.1:9', ...more },
    };
  };
  const cli = (b, args) => {
    const r = w.run(exe.base, args, { timeout: 60000, extraEnv: b.env });
    return { ...r, stdout: r.stdout.replaceAll('\r\n', '\n'), stderr: r.stderr.replaceAll('\r\n', '\n') };
  };
  const started = [];
  const start = (program, args, extraEnv) => {
    const p = w.start(program, args, extraEnv);
    started.push(p);
    return p;
  };
  after(() => started.forEach((p) => p.child.kill('SIGKILL')));

  let runner;
  const runnerUp = async () => {
    if (runner) return;
    runner = start(exe.runner, ['daemon']);
    await until(() => w.run(exe.runner, ['ps'], { timeout: 15000 }).status === 0, `vantrel.exe on its pipe:\n${runner.out}`, 60000);
  };
  const servingPage = (b, d, pid) => until(() => {
    const p = readPage(b.pageFile);
    return p?.url && (!pid || p.pid !== pid) ? p : null;
  }, `the page file of qorv-base.exe:\n${d.out}`, 90000);

  const main = baseEnv('main');
  let mainDaemon;
  test('the daemon reaches vantrel.exe over its pipe and answers health on its page', async () => {
    await runnerUp();
    const d = mainDaemon = start(exe.base, ['daemon', '--http', '127.0.0.1:0'], main.env);
    const page = await servingPage(main, d);
    assert.match(page.url, /^http:\/\/127\.0\.0\.1:\d+$/);
    assert.match(page.key, /^[0-9a-f]{64}$/);
    // Its log comes through a pipe, later than the page file at times.
    await until(() => /listening on unix:\/\/Z:\\.*\\qorv-base\.sock/.test(d.out), `the listening line in:\n${d.out}`);
    // Socket errors read as they do on Linux (Windows' C runtime has no words for them).
    await until(() => d.out.includes('dial tcp 127.0.0.1:9: connect: connection refused'), `the update check's failure in:\n${d.out}`);
    // The runner answers through the base's own client: the runner's state says "ok".
    const health = await until(async () => {
      const h = await send({ url: page.url, path: '/v1/health' });
      return h.json?.vantrel === 'ok' ? h : null;
    }, 'the runner to answer the base', 60000);
    assert.equal(health.status, 200);
    assert.deepEqual(health.json, { qorvBase: 'ok', vantrel: 'ok' });
    const status = cli(main, ['status']);
    assert.equal(status.status, 0, status.stderr);
    assert.equal(status.stdout, `qorv-base: ok\nvantrel: ok\npage: ${page.url}\n`);
  });

  test('files keep their bytes: line ends and a Ctrl-Z go through writes, uploads and downloads as they are', async () => {
    const page = readPage(main.pageFile);
    const dir = path.join(w.dir, 'files');
    fs.mkdirSync(dir);
    const bytes = Buffer.from('one\ntwo\r\n\x1athree\n', 'latin1');
    let r = await send({ url: page.url, method: 'PUT', path: '/v1/files/write', body: JSON.stringify({ path: path.join(dir, 'w.txt'), content: bytes.toString('latin1') }) });
    assert.equal(r.status, 200, r.text);
    assert.deepEqual(fs.readFileSync(path.join(dir, 'w.txt')), bytes);
    r = await send({ url: page.url, method: 'POST', path: `/v1/files/upload?${new URLSearchParams({ path: dir, name: 'u.bin' })}`, headers: { 'Content-Type': 'application/octet-stream' }, body: bytes });
    assert.equal(r.status, 200, r.text);
    assert.deepEqual(fs.readFileSync(path.join(dir, 'u.bin')), bytes);
    fs.writeFileSync(path.join(dir, 'd.bin'), bytes);
    r = await send({ url: page.url, path: `/v1/files/download?${new URLSearchParams({ path: path.join(dir, 'd.bin') })}` });
    assert.equal(r.status, 200, r.text);
    assert.deepEqual(r.body, bytes);
  });

  test('files with Korean and accented names keep their names through every operation', async () => {
    const page = readPage(main.pageFile);
    const op = async (method, route, body, status = 200) => {
      const r = await send({ url: page.url, method, path: route, body: body && JSON.stringify(body) });
      assert.equal(r.status, status, `${route}: ${r.text}`);
      return r.json;
    };
    const q = (o) => new URLSearchParams(o).toString();
    const top = path.join(w.dir, 'names');
    const folder = path.join(top, '자료 ü');
    const note = path.join(folder, '메모 é.txt');
    const text = '안녕 café\n';
    assert.deepEqual(await op('PUT', '/v1/files/write', { path: note, content: text }), { path: note, size: Buffer.byteLength(text) });
    assert.equal(fs.readFileSync(note, 'utf8'), text);

    const listed = await op('GET', `/v1/files/list?${q({ path: folder })}`);
    assert.equal(listed.path, folder);
    assert.equal(listed.parent, top);
    assert.deepEqual(listed.entries.map((e) => [e.name, e.path, e.isDir, e.size]), [['메모 é.txt', note, false, Buffer.byteLength(text)]]);
    assert.deepEqual((await op('GET', `/v1/files/list?${q({ path: top })}`)).entries.map((e) => [e.name, e.isDir]), [['자료 ü', true]]);
    assert.equal((await op('GET', `/v1/files/stat?${q({ path: note })}`)).name, '메모 é.txt');
    assert.equal((await op('GET', `/v1/files/read?${q({ path: note })}`)).content, text);

    const bytes = Buffer.from('one\r\ntwo\n\x1a\x00three\xff', 'latin1');
    const uploaded = await send({ url: page.url, method: 'POST', path: `/v1/files/upload?${q({ path: folder, name: '올림 ñ.bin' })}`, body: bytes });
    assert.equal(uploaded.status, 200, uploaded.text);
    assert.deepEqual(uploaded.json, { path: path.join(folder, '올림 ñ.bin'), size: bytes.length });
    assert.deepEqual(fs.readFileSync(path.join(folder, '올림 ñ.bin')), bytes);
    const down = await send({ url: page.url, path: `/v1/files/download?${q({ path: path.join(folder, '올림 ñ.bin') })}` });
    assert.equal(down.status, 200, down.text);
    assert.deepEqual(down.body, bytes);

    const moved = path.join(top, '옮김 ö', '메모 ß.txt');
    assert.deepEqual(await op('POST', '/v1/files/move', { source: note, destination: moved }), { destination: moved, source: note });
    assert.equal(fs.readFileSync(moved, 'utf8'), text);
    assert.ok(!fs.existsSync(note));
    const copied = path.join(top, '복사 ø');
    await op('POST', '/v1/files/copy', { source: folder, destination: copied });
    assert.deepEqual(fs.readFileSync(path.join(copied, '올림 ñ.bin')), bytes);
    const made = path.join(top, '새 폴더 ç');
    assert.deepEqual(await op('POST', '/v1/files/mkdir', { path: made }), { path: made });
    assert.ok(fs.statSync(made).isDirectory());
    await op('POST', '/v1/files/mkdir', { path: made }, 409);

    // A tar is read here without tar.exe: its entries land under the non-ASCII folder by name.
    const archive = path.join(folder, '묶음 å.tar');
    fs.writeFileSync(archive, tar([{ name: '안 ä/', type: 'dir' }, { name: '안 ä/글 ë.txt', type: 'file', data: 'inside\r\n' }]));
    const into = path.join(top, '풀기 ü');
    assert.deepEqual(await op('POST', '/v1/files/extract', { path: archive, destination: into }), { path: into });
    assert.equal(fs.readFileSync(path.join(into, '안 ä', '글 ë.txt'), 'latin1'), 'inside\r\n');
    // Zips go through tar.exe, both ways and for a folder's download.
    installTar(w);
    const zip = path.join(top, '압축 ü.zip');
    assert.deepEqual(await op('POST', '/v1/files/compress', { sources: [folder], destination: path.join(top, '압축 ü'), format: 'zip' }), { path: zip });
    const unzipped = path.join(top, '풀기 ü', 'zip é');
    await op('POST', '/v1/files/extract', { path: zip, destination: unzipped });
    assert.deepEqual(fs.readFileSync(path.join(unzipped, '자료 ü', '올림 ñ.bin')), bytes);
    const folderZip = await send({ url: page.url, path: `/v1/files/download?${q({ path: folder })}` });
    assert.equal(folderZip.status, 200, folderZip.text);
    assert.deepEqual(readZip(folderZip.body).map((e) => [e.name, e.data.length]).sort(),
      [['자료 ü/묶음 å.tar', fs.statSync(archive).size], ['자료 ü/올림 ñ.bin', bytes.length]]);

    await op('POST', '/v1/files/delete', { path: folder });
    assert.ok(!fs.existsSync(folder));
    assert.deepEqual(fs.readdirSync(top).sort(), ['복사 ø', '새 폴더 ç', '압축 ü.zip', '옮김 ö', '풀기 ü'].sort());
  });

  test('paths with a drive and backslashes name the same files, and a drive is a top', async () => {
    const page = readPage(main.pageFile);
    const get = async (route, status = 200) => {
      const r = await send({ url: page.url, path: route });
      assert.equal(r.status, status, `${route}: ${r.text}`);
      return r.json;
    };
    const post = async (route, body, status = 200) => {
      const r = await send({ url: page.url, method: 'POST', path: route, body: JSON.stringify(body) });
      assert.equal(r.status, status, `${route}: ${r.text}`);
      return r.json;
    };
    const dir = path.join(w.dir, 'drive');
    fs.mkdirSync(path.join(dir, 'sub'), { recursive: true });
    fs.writeFileSync(path.join(dir, 'a.txt'), 'a');
    // Answers carry a drive's paths with slashes.
    const shown = 'Z:' + dir;
    const listed = await get(`/v1/files/list?${new URLSearchParams({ path: z(dir) + '\\sub\\..' })}`);
    assert.equal(listed.path, shown);
    assert.equal(listed.parent, 'Z:' + path.dirname(dir));
    assert.deepEqual(listed.entries.map((e) => [e.name, e.path]), [['sub', `${shown}/sub`], ['a.txt', `${shown}/a.txt`]]);
    await post('/v1/files/move', { source: z(path.join(dir, 'a.txt')), destination: z(path.join(dir, 'sub', 'b.txt')) });
    assert.equal(fs.readFileSync(path.join(dir, 'sub', 'b.txt'), 'utf8'), 'a');
    // The browser opens on the account's home, which has a drive here.
    assert.match((await get('/v1/files/list')).path, /^[A-Z]:\//);
    const top = await get(`/v1/files/list?${new URLSearchParams({ path: 'Z:\\' })}`);
    assert.equal(top.path, 'Z:/');
    assert.equal(top.parent, '');
    assert.equal((await post('/v1/files/compress', { sources: ['Z:\\'], destination: z(path.join(dir, 'all')), format: 'tar' }, 400)).message,
      'cannot compress the root directory');
  });

  test('a crew is made and a note stored and read back through the command line', () => {
    const add = cli(main, ['crew', 'add', 'beta']);
    assert.equal(add.status, 0, add.stderr);
    // A working folder named in another script is found as the folder it is.
    const folder = path.join(w.dir, '작업 폴더');
    fs.mkdirSync(folder);
    const named = cli(main, ['crew', 'add', 'delta', '--cwd', z(folder)]);
    assert.equal(named.status, 0, named.stderr);
    const crews = JSON.parse(cli(main, ['crew', 'list']).stdout);
    assert.deepEqual(crews.map((c) => c.name).sort(), ['beta', 'delta', 'main']);
    assert.equal(crews.find((c) => c.name === 'delta').cwd, z(folder));
    const text = 'hello from Wine: 안녕 & "quotes"';
    const put = cli(main, ['memory', 'put', 'beta', 'greeting', text]);
    assert.equal(put.status, 0, put.stderr);
    const got = cli(main, ['memory', 'get', 'beta', 'greeting']);
    assert.equal(got.status, 0, got.stderr);
    assert.equal(JSON.parse(got.stdout).body, text);
    // The other crew's notes stay its own, and an unknown crew is named.
    assert.notEqual(cli(main, ['memory', 'get', 'main', 'greeting']).status, 0);
    const missing = cli(main, ['memory', 'get', 'gamma', 'greeting']);
    assert.notEqual(missing.status, 0);
    assert.match(missing.stderr, /crew "gamma" not found/);
  });

  test('a base whose home is named in Korean keeps its store in that folder', async () => {
    await runnerUp();
    // LC_ALL so that Wine hands the names over in UTF-8.
    const home = path.join(w.dir, 'ko', '기지 홈 é');
    const b = baseEnv('ko', { LC_ALL: 'C.UTF-8', QORV_BASE_HOME: z(home) });
    const d = start(exe.base, ['daemon', '--http', '127.0.0.1:0'], b.env);
    await servingPage(b, d);
    assert.equal(cli(b, ['crew', 'add', 'delta']).status, 0);
    assert.equal(cli(b, ['memory', 'put', 'delta', 'note', '메모']).status, 0);
    assert.equal(JSON.parse(cli(b, ['memory', 'get', 'delta', 'note']).stdout).body, '메모');
    assert.ok(fs.statSync(path.join(home, 'db', 'qorv-base.db')).size > 0);
    // A name taken through the ANSI code page would have left a garbled sibling.
    assert.deepEqual(fs.readdirSync(path.join(w.dir, 'ko')).filter((n) => /[^ -~]/.test(n)), [path.basename(home)]);
    d.child.kill('SIGKILL');
    await d.exit;
  });

  test('a second daemon of the account gives way to the one serving it, and takes over from a killed one', async () => {
    const page = readPage(main.pageFile);
    const second = cli(main, ['daemon', '--http', '127.0.0.1:0']);
    assert.equal(second.status, 0, second.stderr);
    assert.match(second.stderr, new RegExp(`qorv-base is already running for this account; using it: its page is ${page.url}`));
    assert.equal(readPage(main.pageFile).pid, page.pid);
    // Killed, the daemon leaves its endpoint's file behind; the next one finds nobody there.
    mainDaemon.child.kill('SIGKILL');
    await mainDaemon.exit;
    assert.ok(fs.existsSync(path.join(w.dir, 'main', 'qorv-base.sock')));
    const d = start(exe.base, ['daemon', '--http', '127.0.0.1:0'], main.env);
    const next = await servingPage(main, d, page.pid);
    const health = await send({ url: next.url, path: '/v1/health' });
    assert.equal(health.json?.qorvBase, 'ok');
    assert.deepEqual(JSON.parse(cli(main, ['memory', 'get', 'beta', 'greeting']).stdout).revision, 1);
  });

  test('prompts whose input is no console are refused before they ask', () => {
    for (const [args, refusal] of [[['passwd'], 'password prompt needs a terminal'], [['login'], 'login needs a terminal']]) {
      const r = cli(main, args);
      assert.equal(r.status, 1, args[0]);
      assert.equal(r.stderr, `qorv-base: ${refusal}\n`);
    }
  });

  test('the program knows its own file: the bots\' tool server runs it, and the updater finds it', async () => {
    const runner = await recordingRunner();
    const feed = await startFeed();
    after(() => { runner.close(); feed.close(); });
    const self = fs.readFileSync(exe.base);
    feed.publish('stable', 'qorv-base', { version: 'b-1', data: self, platform: 'windows-amd64' });
    const b = baseEnv('self', { VANTREL_HOST: runner.url, QORV_HUB_URL: feed.url });
    const d = start(exe.base, ['daemon', '--http', '127.0.0.1:0'], b.env);
    const page = await servingPage(b, d);
    // The keeper asks for the coordinator with the base's own program as its tool server.
    const create = await until(() => runner.created[0], `the coordinator's instance request:\n${d.out}`, 60000);
    const [tools] = create.mcpServers;
    assert.equal(tools.command, z(exe.base));
    assert.deepEqual(tools.args, ['mcp']);
    assert.deepEqual(tools.env.find((e) => e.name === 'QORV_BASE_HOST'), { name: 'QORV_BASE_HOST', value: b.env.QORV_BASE_HOST });
    // The installed base is the hub's build, byte for byte: nothing to update.
    const check = await send({ url: page.url, method: 'POST', path: '/v1/update/check' });
    assert.equal(check.status, 200, check.text);
    assert.equal(check.json.error, undefined);
    assert.equal(check.json.programs['qorv-base'].path, z(exe.base));
    assert.equal(check.json.programs['qorv-base'].update, false);
  });

  test('vantrel.exe keeps its state and reads the agents\' history in folders named in Korean', async () => {
    // LC_ALL so that Wine hands the names over in UTF-8.
    const home = path.join(w.dir, '사용자 Ünï');
    const env = { LC_ALL: 'C.UTF-8', CLAUDE_CONFIG_DIR: z(path.join(home, '.claude')),
      VANTREL_IMAGE_CLAUDE_COMMAND: JSON.stringify([z(path.join(home, '없음.exe'))]) };
    const project = path.join(home, '.claude', 'projects', 'C--작업');
    fs.mkdirSync(project, { recursive: true });
    const line = { type: 'user', cwd: 'C:\\작업', timestamp: '2026-01-02T03:04:05Z', message: { role: 'user', content: '안녕  세계' } };
    fs.writeFileSync(path.join(project, '세션-1.jsonl'), JSON.stringify(line) + '\n');
    // An instance to bring back, in a working folder that exists, of an agent that does not.
    fs.mkdirSync(path.join(home, '작업'));
    fs.mkdirSync(path.join(home, '상태'));
    const kept = { instances: [{ name: '봇', image: 'claude', sessionId: 's-1', cwd: z(path.join(home, '작업')), pid: 1 }] };
    fs.writeFileSync(path.join(home, '상태', 'state.json'), JSON.stringify(kept));
    const host = 'npipe://vantrel_korean';
    const d = start(exe.runner, ['daemon', '--host', host, '--state', z(path.join(home, '상태', 'state.json'))], env);
    await until(() => w.run(exe.runner, ['ps', '--host', host], { timeout: 15000 }).status === 0, `vantrel.exe on its pipe:\n${d.out}`, 60000);
    assert.ok(fs.existsSync(path.join(home, '상태', 'state.json.lock')), d.out);
    await until(() => /restore instance "봇": .*start claude: .*없음\.exe.*\(kept in the state file\)/.test(d.out), `the restore's failure in:\n${d.out}`);
    const r = w.run(exe.runner, ['sessions', '--host', host, '--image', 'claude', '--all', '--json'], { timeout: 30000, extraEnv: env });
    assert.equal(r.status, 0, r.stderr);
    const [s, ...more] = JSON.parse(r.stdout);
    assert.deepEqual(more, []);
    assert.deepEqual([s.sessionId, s.cwd, s.title], ['세션-1', 'C:\\작업', '안녕 세계']);
    d.child.kill('SIGKILL');
    await d.exit;
  });

  test('under the launcher, the daemon that ends with 75 after a hub sign-in is started again', async () => {
    await runnerUp();
    const hub = await startHub({ accounts: [{ username: 'alice', email: 'alice@example.test', password: 'pw 1', bases: [] }] });
    after(() => hub.close());
    const b = baseEnv('launched', { QORV_HUB_URL: hub.url });
    const log = path.join(w.dir, 'launched', 'launcher.log');
    const d = start(exe.launcher, ['--log', z(log), z(exe.base), 'daemon', '--http', '127.0.0.1:0'], b.env);
    const first = await servingPage(b, d);
    const login = await send({
      url: first.url, method: 'POST', path: '/v1/hub/login',
      body: JSON.stringify({ login: 'alice', password: 'pw 1', basename: 'winbox' }),
    });
    assert.equal(login.status, 200, login.text);
    const second = await servingPage(b, d, first.pid);
    const session = await send({ url: second.url, path: '/v1/session' });
    assert.equal(session.json.hubLogin, true, 'the new daemon read the hub section');
    await hub.waitTunnel([...hub.devices.keys()][0]);
    const logged = fs.readFileSync(log, 'utf8');
    assert.match(logged, /signed in to .* as alice, base "winbox"; restarting/);
  });
});
