// Headless Chromium (Debian's package) driven through playwright-core, one browser per test file.
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { chromium } from 'playwright-core';
import { buildDir } from '../../../tests/e2e/lib/harness.mjs';

const executablePath = process.env.CHROMIUM ?? '/usr/bin/chromium';

export async function launch(t) {
  const args = ['--disable-gpu', '--disable-dev-shm-usage'];
  // Chromium refuses to run as root inside its own sandbox.
  if (process.getuid?.() === 0) args.push('--no-sandbox');
  const browser = await chromium.launch({ executablePath, headless: true, args });
  t.after(() => browser.close());
  return browser;
}

// A new page that keeps every API write it sends: { method, url, headers }.
export async function openPage(browser, url, { viewport = { width: 1280, height: 860 } } = {}) {
  const context = await browser.newContext({ viewport, baseURL: url });
  const page = await context.newPage();
  page.writes = [];
  page.errors = [];
  page.on('request', (r) => {
    const u = new URL(r.url());
    if (u.pathname.startsWith('/v1/') && r.method() !== 'GET' && r.method() !== 'HEAD') {
      page.writes.push({ method: r.method(), path: u.pathname, headers: r.headers(), body: r.postData() });
    }
  });
  page.on('pageerror', (e) => page.errors.push(String(e)));
  return page;
}

// Screenshots of the main views are kept beside the build as test artifacts.
export async function keepScreenshot(page, name) {
  const dir = join(buildDir, 'page-screenshots');
  mkdirSync(dir, { recursive: true });
  await page.screenshot({ path: join(dir, name + '.png') });
}

// bcrypt at the lowest cost of "correct horse".
export const horse = '$2b$04$jSlW3W5EAHSB5bhxSjU4AOur4vnDtg7gWRpgTurKy/.SeQXSgqSnC';

// A base home with the local login ops / "correct horse" (and more of config.json).
export function withLogin(home, config = {}) {
  const file = join(home.dir, 'config.json');
  writeFileSync(file, JSON.stringify({ username: 'ops', passwordHash: horse, ...config }), { mode: 0o600 });
  home.env.QORV_BASE_CONFIG = file;
  return home;
}

export async function signIn(page) {
  await page.getByLabel('Username').fill('ops');
  await page.getByLabel('Password').fill('correct horse');
  await page.getByRole('button', { name: 'Sign in' }).click();
}

export async function until(fn, what, ms = 20_000) {
  const end = Date.now() + ms;
  for (;;) {
    const v = await fn();
    if (v) return v;
    if (Date.now() > end) throw new Error('timed out waiting for ' + what);
    await new Promise((r) => setTimeout(r, 50));
  }
}
