// The terminal page on phones and in every theme: the iPhone and iPad text field, a desktop's
// keys unchanged, readable colours, and tmux's history scrolled back without garbling.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { execFileSync } from 'node:child_process';
import { setTimeout as sleep } from 'node:timers/promises';
import { devices } from 'playwright-core';
import { makeHome, startBase } from '../../tests/e2e/lib/harness.mjs';
import { keepScreenshot, launch, signIn, until, withLogin } from './lib/browser.mjs';

async function shellBase(t) {
  const home = withLogin(makeHome(t));
  t.after(() => {
    try {
      execFileSync('tmux', ['-S', join(home.dir, '.qorv/shell/tmux.sock'), 'kill-server'], { stdio: 'ignore' });
    } catch {}
  });
  return { home, base: await startBase(home, { t }) };
}

// A signed-in page on /shell with one open shell; page.typed holds every "in" text sent.
async function openShell(browser, base, options = {}) {
  const context = await browser.newContext({ viewport: { width: 1100, height: 700 }, ...options, baseURL: base.url });
  const page = await context.newPage();
  page.errors = [];
  page.typed = [];
  page.on('pageerror', (e) => page.errors.push(String(e)));
  page.on('websocket', (ws) =>
    ws.on('framesent', (f) => {
      try {
        const m = JSON.parse(f.payload);
        if (m.t === 'in') page.typed.push(m.d);
      } catch {}
    }),
  );
  await page.goto('/shell');
  await signIn(page);
  await page.getByRole('heading', { name: 'No shells yet' }).waitFor();
  await page.getByRole('button', { name: 'New shell' }).first().click();
  await page.locator('.shell-surface .xterm').waitFor();
  await until(async () => (await screenRows(page)).some((r) => r.trim()), 'the prompt');
  return page;
}

// The rows the terminal shows, read through the copy view (tmux draws on the alternate screen,
// so the active buffer is the screen).
async function screenRows(page) {
  await page.getByRole('button', { name: '⧉' }).click();
  const text = await page.locator('.shell-copy pre').textContent();
  await page.getByRole('button', { name: 'Close', exact: true }).click();
  return text.split('\n');
}

// What the phone's keyboard does to the field: a new value, then an input event.
const edit = (page, value) =>
  page.evaluate((value) => {
    const ta = document.querySelector('.xterm-helper-textarea');
    ta.value = value;
    ta.dispatchEvent(new InputEvent('input', { bubbles: true, inputType: 'insertText', data: value.slice(-1) }));
  }, value);

for (const name of ['iPhone 13', 'iPad Pro 11']) {
  test(`on an ${name} the text field speaks for the keyboard`, async (t) => {
    const { base } = await shellBase(t);
    const browser = await launch(t);
    const { defaultBrowserType, ...device } = devices[name];
    const page = await openShell(browser, base, device);
    await page.locator('.xterm-helper-textarea').focus();
    page.typed.length = 0;

    for (const v of ['t', 'te', 'teh']) await edit(page, v);
    await edit(page, 'the'); // an autocorrection
    await edit(page, 'the\u00a0x');
    await until(() => page.typed.length >= 6, 'the edits');
    assert.deepEqual(page.typed, ['t', 'e', 'h', '\x7f\x7f', 'he', ' x']);
    assert.deepEqual(page.typed.join(''), 'teh\x7f\x7fhe x');
    await edit(page, 'the\u00a0x\n');
    await until(() => page.typed.at(-1) === '\r', 'Enter');
    assert.equal(await page.locator('.xterm-helper-textarea').inputValue(), '', 'a line end empties the field');

    // A plain key reaches the shell once, through the field; an arrow goes through the terminal.
    page.typed.length = 0;
    await page.keyboard.press('a');
    await page.keyboard.press('ArrowUp');
    // tmux turns on application cursor keys, so the arrow may come as ESC O A.
    await until(() => page.typed.some((d) => /^\x1b[[O]A$/.test(d)), 'the arrow');
    assert.equal(page.typed.length, 2, JSON.stringify(page.typed));
    assert.equal(page.typed[0], 'a');
    await keepScreenshot(page, 'shell-' + name.toLowerCase().replace(/ /g, '-'));
    assert.deepEqual(page.errors, []);
  });
}

test('on a desktop the terminal sends its keys itself', async (t) => {
  const { base } = await shellBase(t);
  const browser = await launch(t);
  const page = await openShell(browser, base);
  await page.locator('.shell-surface .xterm').click();
  page.typed.length = 0;
  await page.keyboard.type('ab');
  await page.keyboard.press('Backspace');
  await page.keyboard.press('Enter');
  await until(() => page.typed.length >= 4, 'the keys');
  assert.deepEqual(page.typed, ['a', 'b', '\x7f', '\r']);
  assert.deepEqual(page.errors, []);
});

test('every theme keeps the terminal page readable, and scrolling back tmux history draws it whole', async (t) => {
  const { base } = await shellBase(t);
  const browser = await launch(t);
  const page = await openShell(browser, base);

  // Contrast of text against what it is drawn on (WCAG), for the parts of the page that have text.
  const contrast = () =>
    page.evaluate(() => {
      const rgb = (c) => (c.match(/[\d.]+/g) ?? []).map(Number);
      const lum = ([r, g, b]) => {
        const f = (v) => ((v /= 255) <= 0.03928 ? v / 12.92 : ((v + 0.055) / 1.055) ** 2.4);
        return 0.2126 * f(r) + 0.7152 * f(g) + 0.0722 * f(b);
      };
      const behind = (el) => {
        for (let e = el; e; e = e.parentElement) {
          const c = rgb(getComputedStyle(e).backgroundColor);
          if (c.length === 3 || (c.length === 4 && c[3] > 0.5)) return c.slice(0, 3);
        }
        return [255, 255, 255];
      };
      const ratio = (el) => {
        const a = lum(rgb(getComputedStyle(el).color).slice(0, 3));
        const b = lum(behind(el));
        return (Math.max(a, b) + 0.05) / (Math.min(a, b) + 0.05);
      };
      const css = getComputedStyle(document.documentElement);
      const pair = (fg, bg) => {
        const probe = document.createElement('span');
        probe.style.color = css.getPropertyValue(fg);
        probe.style.backgroundColor = css.getPropertyValue(bg);
        document.body.append(probe);
        const r = ratio(probe);
        probe.remove();
        return r;
      };
      const out = {
        'selected tab': ratio(document.querySelector('.shell-tab.selected')),
        'extra key': ratio(document.querySelector('.shell-keys button:not(.pressed)')),
        'pressed key': ratio(document.querySelector('.shell-keys button.pressed')),
        'terminal text': pair('--theme-text', '--theme-bg'),
        'terminal dim text': pair('--theme-muted', '--theme-bg'),
      };
      const copy = document.querySelector('.shell-copy pre');
      if (copy) out['copy view'] = ratio(copy);
      return out;
    });
  await page.getByRole('button', { name: '⇕' }).click();
  await page.getByRole('button', { name: '⧉' }).click();
  const themes = ['github-light', 'light-plus', 'solarized-light', 'github-dark', 'dark-plus', 'one-dark-pro', 'dracula', 'monokai', 'solarized-dark', 'nord'];
  const poor = [];
  for (const theme of themes) {
    await page.evaluate((id) => (document.documentElement.dataset.theme = id), theme);
    for (const [part, r] of Object.entries(await contrast())) if (!(r >= 4.5)) poor.push(`${theme} ${part} ${r.toFixed(2)}`);
    if (theme === 'github-light' || theme === 'nord') await keepScreenshot(page, 'shell-copy-' + theme);
  }
  assert.deepEqual(poor, []);
  await page.getByRole('button', { name: 'Close', exact: true }).click();
  await page.getByRole('button', { name: '⇕' }).click();

  // tmux's history, scrolled back: every row one number, in order, one position marker at most.
  await page.locator('.shell-surface .xterm').click();
  await page.keyboard.type('clear; seq 1 300\n');
  const rows = () => screenRows(page);
  await until(async () => (await rows()).some((r) => r.trim() === '300'), 'the numbers');
  const box = await page.locator('.shell-surface').boundingBox();
  await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
  for (let i = 0; i < 4; i++) {
    await page.mouse.wheel(0, -200);
    await sleep(120);
  }
  await sleep(700);
  await until(async () => (await rows()).some((r) => /\[\d+\/\d+\]/.test(r)), 'copy mode');
  const screen = (await rows()).map((r) => r.replace(/\u00a0/g, ' '));
  const markers = screen.filter((r) => /\[\d+\/\d+\]/.test(r)).length;
  assert.equal(markers, 1, 'one position marker:\n' + screen.join('\n'));
  const numbers = screen.map((r) => r.replace(/\[\d+\/\d+\]/, '').trim()).filter((r) => /^\d+$/.test(r)).map(Number);
  assert.ok(numbers.length >= screen.length - 2 && numbers.length > 20, 'every row a number:\n' + screen.join('\n'));
  for (let i = 1; i < numbers.length; i++) assert.equal(numbers[i], numbers[i - 1] + 1, 'in order:\n' + screen.join('\n'));
  assert.ok(numbers.at(-1) < 300, 'scrolled back');
  await keepScreenshot(page, 'shell-scrolled-back');
  assert.deepEqual(page.errors, []);
});
