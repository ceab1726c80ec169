// The terminal page in Chromium: a new shell, typing into the terminal and reading its buffer
// back through the copy view, and a second window taking the shell over.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { execFileSync } from 'node:child_process';
import { makeHome, startBase } from '../../tests/e2e/lib/harness.mjs';
import { keepScreenshot, launch, signIn, withLogin } from './lib/browser.mjs';

test('a shell opens in the terminal, echoes what is typed and moves to a second window', async (t) => {
  const home = withLogin(makeHome(t));
  t.after(() => {
    try {
      execFileSync('tmux', ['-S', join(home.dir, '.qorv/shell/tmux.sock'), 'kill-server'], { stdio: 'ignore' });
    } catch {}
  });
  const base = await startBase(home, { t });
  const browser = await launch(t);
  const context = await browser.newContext({ viewport: { width: 1100, height: 700 }, baseURL: base.url });
  const page = await context.newPage();
  const errors = [];
  page.on('pageerror', (e) => errors.push(String(e)));

  await page.goto('/shell');
  await signIn(page);
  await page.getByRole('heading', { name: 'No shells yet' }).waitFor();
  await page.getByRole('button', { name: 'New shell' }).first().click();
  const tab = page.getByRole('tab', { selected: true });
  await tab.waitFor();
  assert.equal(await tab.getAttribute('title'), home.dir);

  await page.locator('.shell-surface .xterm').click();
  await page.keyboard.type('echo he""llo-from-page\n');
  const copied = async (p) => {
    await p.getByRole('button', { name: '⧉' }).click();
    const text = await p.locator('.shell-copy pre').textContent();
    await p.getByRole('button', { name: 'Close', exact: true }).click();
    return text;
  };
  const end = Date.now() + 20000;
  let text = '';
  while (!/^hello-from-page$/m.test(text) && Date.now() < end) {
    await page.waitForTimeout(100);
    text = await copied(page);
  }
  assert.match(text, /^hello-from-page$/m);
  await keepScreenshot(page, 'shell');

  const second = await context.newPage();
  await second.goto('/shell');
  await second.locator('.shell-surface .xterm').waitFor();
  await page.getByText('This shell is open in another window.').waitFor();
  await page.getByRole('button', { name: 'Use it here' }).click();
  await second.getByText('This shell is open in another window.').waitFor();
  await page.getByText('This shell is open in another window.').waitFor({ state: 'detached' });
  assert.deepEqual(errors, []);
});
