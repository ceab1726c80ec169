// The app window through the browser stand-in of the window binding and its record: start
// paths, one window per account, the page watch through a stop and a restart on another port,
// the not-answering page, the fallback to Edge, and the document script with its link bridge.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';
import { setTimeout as sleep } from 'node:timers/promises';
import { makeHome, program, run, startBase, sourceDir } from './lib/harness.mjs';

function records(file) {
  return fs.existsSync(file) ? fs.readFileSync(file, 'utf8').trim().split('\n').filter(Boolean).map((l) => JSON.parse(l)) : [];
}
async function until(what, fn, ms = 60000) {
  const end = Date.now() + ms;
  for (;;) {
    const v = await fn();
    if (v) return v;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await sleep(100);
  }
}

// A home whose base writes its page file into the per-account folder, where the app looks, and
// a Windows folder whose rundll32 and an Edge that log how they were started.
function appHome(t) {
  const home = makeHome(t);
  fs.mkdirSync(home.account, { recursive: true, mode: 0o700 });
  home.socket = path.join(home.account, 'b.sock');
  home.env.QORV_BASE_HOST = `unix://${home.socket}`;
  const win = path.join(home.dir, 'win');
  fs.mkdirSync(path.join(win, 'System32'), { recursive: true });
  const opened = path.join(home.dir, 'opened');
  const logger = `#!/bin/sh\nprintf '%s %s\\n' "$(basename "$0")" "$*" >> ${JSON.stringify(opened)}\n`;
  fs.writeFileSync(path.join(win, 'System32', 'rundll32.exe'), logger, { mode: 0o755 });
  home.env.SystemRoot = win;
  home.opened = () => (fs.existsSync(opened) ? fs.readFileSync(opened, 'utf8') : '');
  home.record = path.join(home.dir, 'window.jsonl');
  return home;
}

function startApp(home, args = [], env = {}) {
  const p = spawn(program('Quorvel'), args, { env: { ...home.env, QORV_WINDOW_RECORD: home.record, ...env }, stdio: 'ignore' });
  const exit = new Promise((r) => p.on('close', (code) => r(code)));
  return { p, exit, stop: () => { p.kill('SIGTERM'); return exit; } };
}

test('start paths, one window, and the watch through a stop and a restart on another port', { timeout: 200000 }, async (t) => {
  const home = appHome(t);
  let base = await startBase(home, { t });
  const app = startApp(home, ['/settings/general', 'ignored']);
  t.after(() => app.stop());
  const open = await until('the window', () => records(home.record).find((r) => r.op === 'open'));
  assert.deepEqual([open.title, open.width, open.height], ['Quorvel', 1280, 860]);
  assert.equal(open.dataDir, path.join(home.account, 'app'));
  const nav = await until('the navigation', () => records(home.record).find((r) => r.op === 'navigate'));
  assert.equal(nav.url, base.url + '/settings/general');
  assert.ok(records(home.record).find((r) => r.op === 'html').at <= nav.at, 'the opening page came first');

  // A second start brings the first forward and ends.
  const second = startApp(home, ['/work']);
  assert.equal(await second.exit, 0);
  assert.ok(records(home.record).some((r) => r.op === 'focus'));

  // The base goes away: the page stays for two rounds, then the restarting page.
  await base.stop();
  const restarting = await until('the restarting page', () => records(home.record).find((r) => r.op === 'html' && r.html.includes('qorv-base is restarting')), 30000);
  assert.ok(restarting.at - nav.at >= 4000, 'two failed rounds first');
  base = await startBase(home, { t });
  const back = await until('the page again', () => records(home.record).filter((r) => r.op === 'navigate').at(-1)?.url === base.url + '/' && records(home.record).filter((r) => r.op === 'navigate').at(-1));
  assert.ok(back);
  await app.stop();
  assert.ok(fs.readFileSync(path.join(home.account, 'logs', 'app.log'), 'utf8').includes(`showing qorv-base's page at ${base.url}`));

  // The path the installer left is taken when no argument is given.
  fs.writeFileSync(path.join(home.account, 'app-open-path'), '/work/main/core');
  fs.rmSync(home.record);
  const third = startApp(home);
  t.after(() => third.stop());
  const nav3 = await until('the left path', () => records(home.record).find((r) => r.op === 'navigate'));
  assert.equal(nav3.url, base.url + '/work/main/core');
  assert.equal(fs.existsSync(path.join(home.account, 'app-open-path')), false);
  await third.stop();
});

test('without a base: the opening page with its document script and link bridge, then the not-answering page', { timeout: 200000 }, async (t) => {
  const home = appHome(t);
  const app = startApp(home);
  t.after(() => app.stop());
  const open = await until('the window', () => records(home.record).find((r) => r.op === 'open'));
  const { chromium } = await import(path.join(sourceDir, 'web/node_modules/playwright-core/index.mjs'));
  const browser = await chromium.launch({ executablePath: '/usr/bin/chromium', args: ['--no-sandbox'] });
  t.after(() => browser.close());
  const page = await browser.newPage();
  await page.goto(open.url);
  const frame = page.frameLocator('#f');
  await frame.locator('h1').waitFor();
  assert.equal(await frame.locator('h1').textContent(), 'Opening Quorvel');
  const inner = page.frames().find((f) => f !== page.mainFrame());
  assert.equal(await inner.evaluate(() => window.quorvelApp), true);
  assert.equal(await inner.evaluate(() => window.open('https://github.com/login?x=1')), null);
  await until('the browser', () => home.opened().includes('rundll32.exe url.dll,FileProtocolHandler https://github.com/login?x=1'));
  await inner.evaluate(() => {
    const a = document.createElement('a');
    a.href = 'https://example.com/page';
    a.textContent = 'away';
    document.body.append(a);
    a.click();
  });
  await until('the link', () => home.opened().includes('https://example.com/page'));

  const down = await until('the not-answering page', () => records(home.record).find((r) => r.op === 'html' && r.html.includes('qorv-base is not answering')), 60000);
  assert.match(down.html, /send the log:\n[^<]*qorv-base\.log/);
  await sleep(4500);
  assert.equal(records(home.record).filter((r) => r.op === 'html' && r.html.includes('qorv-base is not answering')).length, 1, 'the same text is not drawn again');
});

test('no window runtime: the message, then Edge in its app mode at the start path', { timeout: 120000 }, async (t) => {
  const home = appHome(t);
  const base = await startBase(home, { t });
  const pf = path.join(home.dir, 'pf86');
  const edge = path.join(pf, 'Microsoft', 'Edge', 'Application');
  fs.mkdirSync(edge, { recursive: true });
  fs.writeFileSync(path.join(edge, 'msedge.exe'), `#!/bin/sh\nprintf 'msedge %s\\n' "$*" >> ${JSON.stringify(path.join(home.dir, 'opened'))}\n`, { mode: 0o755 });
  const r = await run(program('Quorvel'), ['/settings/general'], { home, env: { QORV_WINDOW_RECORD: home.record, QORV_WINDOW_RUNTIME: '', 'ProgramFiles(x86)': pf } });
  assert.equal(r.status, 0);
  const msg = records(home.record).find((x) => x.op === 'message');
  assert.match(msg.text, /needs Microsoft Edge WebView2 Runtime[\s\S]*WebView2 Runtime: not installed$/);
  assert.equal(records(home.record).some((x) => x.op === 'open'), false);
  await until('Edge', () => home.opened().includes(`msedge --app=${base.url}/settings/general`));
});
