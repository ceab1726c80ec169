// Headless Chromium (Debian's package) driven through playwright-core, one browser per test file.
import { mkdirSync } from 'node:fs';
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
