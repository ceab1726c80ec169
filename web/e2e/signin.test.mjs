// Signing in to the page with a local login: the form, the CSRF token on every write, the end of
// a session sending the page back to the form.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { makeHome, startBase } from '../../tests/e2e/lib/harness.mjs';
import { keepScreenshot, launch, openPage, withLogin } from './lib/browser.mjs';

test('signing in, writing with the CSRF token, and signing out', async (t) => {
  const home = withLogin(makeHome(t));
  const base = await startBase(home, { t });
  const browser = await launch(t);
  const page = await openPage(browser, base.url);

  await page.goto('/settings/general');
  await page.getByRole('heading', { name: 'Sign in to qorv-base' }).waitFor();
  await page.getByText('Use the login set with').waitFor();
  const button = page.getByRole('button', { name: 'Sign in' });
  assert.equal(await button.isDisabled(), true, 'nothing typed yet');
  await keepScreenshot(page, 'signin');

  await page.getByLabel('Username').fill('ops');
  await page.getByLabel('Password').fill('correct horse');
  await page.getByRole('button', { name: 'Sign in' }).click();
  await page.getByRole('button', { name: 'Account' }).waitFor();
  assert.equal(new URL(page.url()).pathname, '/settings/general', 'the address stays');

  const session = await page.evaluate(() => fetch('/v1/session').then((r) => r.json()));
  assert.equal(session.authenticated, true);
  assert.match(session.csrfToken, /^[0-9a-f]{64}$/);

  // The settings close back to the view they were laid over.
  await page.getByRole('dialog', { name: 'Settings' }).getByRole('button', { name: 'Close' }).click();
  // A fresh base has its first crew, so the work view may have opened its coordinator.
  assert.match(new URL(page.url()).pathname, /^\/work(\/|$)/);
  await page.getByRole('button', { name: 'Account' }).click();
  await page.getByRole('menuitem', { name: 'Sign out' }).click();
  await page.getByRole('heading', { name: 'Sign in to qorv-base' }).waitFor();

  assert.ok(page.writes.length >= 2, 'a sign-in and a sign-out at least');
  for (const w of page.writes) {
    if (w.path === '/v1/login') continue;
    assert.equal(w.headers['x-csrf-token'], session.csrfToken, `${w.method} ${w.path} carries the token`);
  }
  assert.deepEqual(page.errors, []);
});
