// The setup wizard's page in Chromium, through the browser stand-in of the window binding:
// the installer started without options installs for real with the fake Windows tools.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { get } from 'node:http';
import fs from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';
import { setTimeout as sleep } from 'node:timers/promises';
import { sourceDir } from './lib/harness.mjs';
import { setup } from './lib/installer.mjs';

const { chromium } = await import(path.join(sourceDir, 'web/node_modules/playwright-core/index.mjs'));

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

// Starts the installer's wizard and opens its window in the browser.
async function wizard(t, s, browser, env = {}) {
  const record = path.join(s.dir, `window-${Date.now()}.jsonl`);
  const proc = spawn(s.installer, [], { env: { ...s.env, QORV_WINDOW_RECORD: record, ...env }, stdio: ['ignore', 'pipe', 'pipe'] });
  let err = '';
  proc.stderr.on('data', (d) => (err += d));
  const exit = new Promise((r) => proc.on('close', (code) => r(code)));
  t.after(() => proc.kill('SIGKILL'));
  const open = await until('the window', () => records(record).find((r) => r.op === 'open'), 20000);
  const page = await browser.newPage();
  await page.goto(open.url);
  const frame = page.frameLocator('#f');
  return { proc, exit, open, page, frame, record, err: () => err };
}

test('the setup page installs, shows its notices and the failed form, and keeps the language', { timeout: 240000 }, async (t) => {
  const s = setup();
  t.after(s.cleanup);
  const appLog = path.join(s.dir, 'app-args');
  s.env.QORV_TEST_APP_LOG = appLog;
  const browser = await chromium.launch({ executablePath: '/usr/bin/chromium', args: ['--no-sandbox'] });
  t.after(() => browser.close());

  // The host answers only its own page, with its key.
  const w = await wizard(t, s, browser);
  assert.equal(w.open.title, 'Quorvel Setup');
  assert.deepEqual([w.open.width, w.open.height], [760, 540]);
  assert.match(w.open.dataDir, /\/qorv\/setup$/);
  const base = new URL(w.open.url);
  assert.equal((await fetch(`${base.origin}/`)).status, 404);
  const status = await new Promise((r) => get(w.open.url, { headers: { Host: `localhost:${base.port}` } }, (res) => r(res.statusCode)));
  assert.equal(status, 421);

  const f = w.frame;
  await f.locator('#welcome').waitFor();
  assert.equal(await f.locator('#welcomeTitle').textContent(), 'Install Quorvel');
  await f.locator('#toOptions').click();
  await f.locator('#options').waitFor();
  // Refused folders: nothing is written, the page says why and keeps what was typed.
  await f.locator('#dir').fill('relative/folder');
  await f.locator('#install').click();
  await until('the notice', async () => (await f.locator('#notice').textContent()) === "Enter the folder's full path, such as C:\\Apps\\Quorvel.");
  assert.equal(await f.locator('#dir').inputValue(), 'relative/folder');
  const busy = path.join(s.dir, 'busy');
  fs.mkdirSync(busy);
  fs.writeFileSync(path.join(busy, 'other.txt'), 'x');
  await f.locator('#dir').fill(busy);
  await f.locator('#install').click();
  await until('the busy folder notice', async () => /has other files in it/.test(await f.locator('#notice').textContent()));
  assert.deepEqual(fs.readdirSync(busy), ['other.txt']);
  // Back clears the notice.
  await f.locator('#back').click();
  await f.locator('#welcome').waitFor();
  await f.locator('#toOptions').click();
  assert.equal(await f.locator('#notice').isHidden(), true);

  const folder = path.join(s.dir, 'Quorvel');
  await f.locator('#dir').fill(folder);
  await f.locator('#desktop').uncheck();
  await f.locator('#install').click();
  await f.locator('#progress').waitFor();
  await f.locator('#done').waitFor({ timeout: 120000 });
  assert.equal(await f.locator('#badge').textContent(), '✓');
  assert.equal(await f.locator('#finish').textContent(), 'Finish');
  assert.ok(fs.existsSync(path.join(folder, 'qorv-base.exe')));
  await w.page.screenshot({ path: path.join(process.env.QORV_BUILD ?? '/tmp', 'setup-done.png') });
  await f.locator('#finish').click();
  assert.equal(await w.exit, 0, w.err());
  // No sign-in yet: the app opens on Settings > General.
  const started = await until('the app', () => fs.existsSync(appLog) && fs.readFileSync(appLog, 'utf8'));
  assert.match(started, /\/settings\/general/);

  // The language picked is kept for the next start.
  const w2 = await wizard(t, s, browser);
  await w2.frame.locator('#welcome').waitFor();
  assert.equal(await w2.frame.locator('#welcomeTitle').textContent(), 'Update Quorvel');
  await w2.frame.locator('#language').selectOption('ko');
  await until('the Korean page', async () => (await w2.frame.locator('html').getAttribute('lang')) === 'ko');
  assert.notEqual(await w2.frame.locator('#toOptions').textContent(), 'Next');
  await until('the title', () => records(w2.record).some((r) => r.op === 'title' && r.title !== 'Quorvel Setup'));
  await w2.frame.locator('#welcomeFoot .cancel').click();
  assert.equal(await w2.exit, 0);
  const w3 = await wizard(t, s, browser);
  await until('the Korean page again', async () => (await w3.frame.locator('html').getAttribute('lang')) === 'ko');
  await w3.frame.locator('#language').selectOption('');
  await until('English again', async () => (await w3.frame.locator('html').getAttribute('lang')) === 'en');

  // A failed install: the done page's failed form, its texts as text, and back to options.
  await w3.frame.locator('#toOptions').click();
  await w3.frame.locator('#options').waitFor();
  await w3.proc.kill('SIGKILL');
  fs.rmSync(path.join(s.dl, 'payload', 'vantrel.exe'));
  const w4 = await wizard(t, s, browser);
  await w4.frame.locator('#toOptions').click();
  await w4.frame.locator('#install').click();
  await w4.frame.locator('#done').waitFor({ timeout: 120000 });
  assert.equal(await w4.frame.locator('#badge').textContent(), '!');
  assert.equal(await w4.frame.locator('#finish').textContent(), 'Close');
  assert.equal(await w4.frame.locator('#openRow').isHidden(), true);
  assert.equal(await w4.frame.locator('#retry').isVisible(), true);
  assert.ok((await w4.frame.locator('#steps li').count()) >= 2);
  await w4.page.screenshot({ path: path.join(process.env.QORV_BUILD ?? '/tmp', 'setup-failed.png') });
  await w4.frame.locator('#retry').click();
  await w4.frame.locator('#options').waitFor();
  await w4.frame.locator('#options .cancel').click();
  assert.equal(await w4.exit, 0);
});
