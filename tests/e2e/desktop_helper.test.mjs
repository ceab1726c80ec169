// The desktop helper on a real X display: pictures, clicks, typing and keys reach an X client
// that logs what it gets; serve mode carries the calls of helpers without a screen.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { statSync } from 'node:fs';
import { join } from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';
import { connect } from '../mcp-client/client.mjs';
import { makeHome, program, run, startProcess, socketAccepts } from './lib/harness.mjs';
import { startXvfb, jsonLines, decodePNG } from './lib/xdisplay.mjs';

async function withScreen(t, width, height) {
  const x = await startXvfb(width, height);
  t.after(() => x.stop());
  const probe = spawn(program('qorv-desktop-xprobe'), [], { env: { DISPLAY: x.display }, stdio: ['ignore', 'pipe', 'inherit'] });
  t.after(() => probe.kill('SIGKILL'));
  const log = jsonLines(probe);
  await log.waitFor((e) => e.type === 'ready');
  return { display: x.display, log };
}

async function helper(t, env) {
  const home = makeHome();
  const h = await connect({ command: program('qorv-win-desktop'), args: ['mcp'], env: { ...home.env, ...env } });
  t.after(() => h.client.close());
  return { call: (name, args = {}) => h.client.callTool({ name, arguments: args }), client: h.client, home };
}

const text = (r) => r.content[0].text;

test('pictures of each screen size, scaled, with the painted colours', async (t) => {
  for (const [w, h, pw, ph] of [[1920, 1080, 1280, 720], [1280, 1024, 900, 720], [800, 600, 800, 600]]) {
    const s = await withScreen(t, w, h);
    const bot = await helper(t, { DISPLAY: s.display });
    const r = await bot.call('screenshot');
    assert.equal(r.content[0].type, 'image');
    assert.equal(r.content[0].mimeType, 'image/png');
    const png = decodePNG(Buffer.from(r.content[0].data, 'base64'));
    assert.deepEqual([png.width, png.height], [pw, ph], `${w}x${h}`);
    // Quadrants red, green / blue, white.
    assert.deepEqual(png.pixel(10, 10), [255, 0, 0, 255]);
    assert.deepEqual(png.pixel(pw - 10, 10), [0, 255, 0, 255]);
    assert.deepEqual(png.pixel(10, ph - 10), [0, 0, 255, 255]);
    assert.deepEqual(png.pixel(pw - 10, ph - 10), [255, 255, 255, 255]);
  }
});

test('clicks land at mapped points; typed text, keys and the history reach the window', async (t) => {
  const s = await withScreen(t, 1920, 1080);
  const bot = await helper(t, { DISPLAY: s.display });
  const { tools } = await bot.client.listTools();
  assert.deepEqual(tools.map((x) => x.name), ['screenshot', 'click', 'type_text', 'press_key']);

  assert.equal(text(await bot.call('click', { x: 640, y: 360 })), 'OK');
  let e = await s.log.waitFor((x) => x.type === 'button');
  assert.deepEqual([e.button, e.x, e.y], [1, 960, 540]);
  assert.equal(text(await bot.call('click', { x: 1279, y: 719 })), 'OK');
  e = await s.log.waitFor((x) => x.type === 'button' && x.x !== 960);
  assert.deepEqual([e.x, e.y], [1919, 1079]);

  const typed = 'Hi Zo\tA\r\nb\n한글😀é';
  assert.equal(text(await bot.call('type_text', { text: typed })), 'OK');
  const keysOf = async (n) => {
    const end = Date.now() + 10_000;
    while (s.log.events().filter((x) => x.type === 'key').length < n && Date.now() < end) await sleep(20);
    return s.log.events().filter((x) => x.type === 'key');
  };
  let keys = await keysOf(14);
  const got = keys.map((k) => (k.name === 'Tab' ? '\t' : k.name === 'Return' ? '\n' : k.text)).join('');
  assert.equal(got, 'Hi Zo\tA\nb\n한글😀é');

  for (const k of ['Return', 'Escape', 'Tab', 'BackSpace', 'ctrl+l', 'ctrl+a']) assert.equal(text(await bot.call('press_key', { key: k })), 'OK');
  keys = (await keysOf(20)).slice(14);
  assert.deepEqual(keys.map((k) => [k.name, k.ctrl]), [
    ['Return', false], ['Escape', false], ['Tab', false], ['BackSpace', false], ['l', true], ['a', true],
  ]);

  // Refusals send nothing.
  const before = s.log.events().length;
  assert.equal(text(await bot.call('type_text', { text: 'java' })), 'OK');
  const refused = await bot.call('type_text', { text: 'Script:alert' });
  assert.equal(refused.isError, true);
  assert.equal(text(refused), 'javascript: addresses are not typed');
  for (const [name, args, want] of [
    ['click', { x: 1280, y: 0 }, '(1280, 0) is outside the 1280×720 screenshot'],
    ['click', { x: 1.5, y: 0 }, 'x and y are whole numbers'],
    ['click', { x: 1 }, 'invalid tool arguments'],
    ['screenshot', { x: 1 }, 'invalid tool arguments'],
    ['press_key', { key: 'return' }, 'unsupported key'],
    ['type_text', { text: 5 }, 'text is a string'],
    ['_permissions', {}, 'unknown tool'],
  ]) {
    const r = await bot.call(name, args);
    assert.equal(r.isError, true, name);
    assert.equal(text(r), want);
  }
  await sleep(200);
  assert.equal(s.log.events().length, before + 4, 'only "java" was typed');
});

test('serve mode carries the calls of helpers without a screen, with one shared history', async (t) => {
  const s = await withScreen(t, 800, 600);
  const home = makeHome();
  const server = await startProcess(program('qorv-win-desktop'), ['serve'], {
    t,
    home,
    env: { DISPLAY: s.display },
    ready: () => socketAccepts(join(home.account, 'desktop.sock')),
  });
  assert.equal(statSync(join(home.account, 'desktop.sock')).mode & 0o777, 0o600);
  assert.equal(statSync(home.account).mode & 0o777, 0o700);

  const second = await run(program('qorv-win-desktop'), ['serve'], { home, env: { DISPLAY: s.display } });
  assert.equal(second.status, 1);
  assert.equal(second.stderr, 'qorv-win-desktop: the helper is already running\n');

  const env = { LOCALAPPDATA: home.local, DISPLAY: undefined };
  const a = await helper(t, env);
  const b = await helper(t, env);
  assert.equal(text(await a.call('type_text', { text: 'java' })), 'OK');
  assert.equal(text(await b.call('type_text', { text: 'script:' })), 'javascript: addresses are not typed');
  assert.equal(text(await b.call('click', { x: 10, y: 20 })), 'OK');
  const e = await s.log.waitFor((x) => x.type === 'button');
  assert.deepEqual([e.x, e.y], [10, 20]);
  const pic = await a.call('screenshot');
  assert.deepEqual([decodePNG(Buffer.from(pic.content[0].data, 'base64')).width], [800]);

  await server.stop();
  const r = await a.call('screenshot');
  assert.equal(r.isError, true);
  assert.match(text(r), /^no one is signed in to this Windows computer/);
});

test('without a screen or a serving copy every call says so; the command line', async (t) => {
  const bot = await helper(t, { DISPLAY: undefined });
  assert.equal((await bot.client.listTools()).tools.length, 4);
  const r = await bot.call('click', { x: 1, y: 1 });
  assert.equal(text(r), 'no one is signed in to this Windows computer, so there is no screen to use (qorv-base started at boot, before a sign-in). Sign in to Windows, then try again');

  const bad = await run(program('qorv-win-desktop'), ['help']);
  assert.equal(bad.status, 2);
  assert.equal(bad.stderr, 'usage: qorv-win-desktop [mcp | serve]\n');
  const ended = await run(program('qorv-win-desktop'), [], { input: '{"jsonrpc":"2.0","id":"x","method":"ping"}\n' });
  assert.equal(ended.status, 0);
  assert.equal(ended.stdout, '{"jsonrpc":"2.0","id":"x","result":{}}\n');
});
