// The file browser in Chromium against the real daemon: listing and the address, the editor,
// copy and paste with numbered names, a paste into itself, uploads, extraction into a fresh
// folder, hidden files, compressing, and names that look like markup.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { existsSync, mkdirSync, readFileSync, readdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { makeHome, startBase } from '../../tests/e2e/lib/harness.mjs';
import { keepScreenshot, launch, openPage } from './lib/browser.mjs';

async function setup(t, { viewport } = {}) {
  const home = makeHome(t);
  const base = await startBase(home, { t });
  const work = join(home.dir, 'work');
  mkdirSync(join(work, 'docs', 'inner'), { recursive: true });
  writeFileSync(join(work, 'notes.txt'), 'first line\n');
  writeFileSync(join(work, '.env'), 'SECRET=1\n');
  const browser = await launch(t);
  const page = await openPage(browser, base.url, viewport ? { viewport } : {});
  return { home, base, work, page };
}

const nameButton = (page, name) => page.locator('table.files').getByRole('button', { name, exact: true });
const row = (page, name) => page.locator('table.files tbody tr', { has: page.getByRole('button', { name, exact: true }) });

async function rowNames(page) {
  return page.locator('table.files tbody td.name button.link').allTextContents();
}

async function waitForNames(page, want) {
  const end = Date.now() + 15000;
  for (;;) {
    const names = await rowNames(page);
    if (want.every((n) => names.includes(n))) return names;
    if (Date.now() > end) assert.fail(`names ${JSON.stringify(want)} not listed: ${JSON.stringify(names)}`);
    await new Promise((r) => setTimeout(r, 50));
  }
}

test('the address opens a folder and a file, and the editor saves', async (t) => {
  const { work, page } = await setup(t);
  await page.goto(`/browse${work}?edit=${encodeURIComponent(join(work, 'notes.txt'))}`);
  const editor = page.getByRole('dialog', { name: 'notes.txt' });
  const text = editor.getByRole('textbox', { name: 'File content' });
  await text.waitFor();
  assert.equal(await text.inputValue(), 'first line\n');
  await editor.getByText('utf-8 · 11 B').waitFor();
  const save = editor.getByRole('button', { name: 'Save' });
  assert.equal(await save.isDisabled(), true, 'nothing changed yet');
  await text.fill('second version\n');
  await keepScreenshot(page, 'browse-editor');
  await save.click();
  await editor.waitFor({ state: 'detached' });
  assert.equal(readFileSync(join(work, 'notes.txt'), 'utf8'), 'second version\n');
  assert.equal(new URL(page.url()).search, '', 'closing the editor drops edit from the address');

  // Unsaved changes are asked about.
  await nameButton(page, 'notes.txt').click();
  await page.getByRole('dialog', { name: 'notes.txt' }).getByRole('textbox', { name: 'File content' }).fill('changed');
  await page.getByRole('dialog', { name: 'notes.txt' }).getByRole('button', { name: 'Close' }).click();
  await page.getByRole('dialog', { name: 'Discard unsaved changes?' }).getByRole('button', { name: 'Discard' }).click();
  await page.getByRole('dialog', { name: 'notes.txt' }).waitFor({ state: 'detached' });
  assert.equal(readFileSync(join(work, 'notes.txt'), 'utf8'), 'second version\n');

  // Folders first; hidden files only with the switch, which the address keeps.
  assert.deepEqual(await rowNames(page), ['docs', 'notes.txt']);
  await page.getByRole('button', { name: 'Show hidden files' }).click();
  await waitForNames(page, ['.env']);
  assert.equal(new URL(page.url()).searchParams.get('hidden'), '1');
  await page.getByRole('button', { name: 'docs', exact: true }).click();
  await waitForNames(page, ['inner']);
  assert.equal(new URL(page.url()).pathname, `/browse${work}/docs`);
  await page.goBack();
  await waitForNames(page, ['notes.txt']);
  await page.getByRole('button', { name: 'Up', exact: true }).click();
  await waitForNames(page, ['work']);
  assert.deepEqual(page.errors, []);
});

test('copy, cut and paste, uploads and archives', async (t) => {
  const { work, page } = await setup(t);
  writeFileSync(join(work, 'x.tar.gz'), '');
  mkdirSync(join(work, 'logs'));
  mkdirSync(join(work, 'src'));
  writeFileSync(join(work, 'src', 'app.log'), 'log line');
  execFileSync('tar', ['-czf', join(work, 'logs.tar.gz'), '-C', join(work, 'src'), 'app.log']);
  await page.goto(`/browse${work}`);
  await waitForNames(page, ['notes.txt']);

  await page.getByRole('button', { name: 'Select' }).click();
  await page.getByRole('checkbox', { name: 'Select notes.txt' }).check();
  await page.getByRole('checkbox', { name: 'Select x.tar.gz' }).check();
  await page.getByText('2 selected').waitFor();
  await page.getByRole('button', { name: 'Copy', exact: true }).click();
  await page.getByRole('button', { name: 'Paste 2 items' }).click();
  await waitForNames(page, ['notes 2.txt', 'x 2.tar.gz']);
  await page.getByRole('button', { name: 'Paste 2 items' }).click();
  await waitForNames(page, ['notes 3.txt', 'x 3.tar.gz']);
  await page.getByRole('button', { name: 'Done' }).click();

  // A cut folder pasted into its own sub-folder stops before any request.
  await nameButton(page, 'docs').click({ modifiers: ['Shift'] });
  await page.keyboard.press('Control+x');
  await page.getByRole('button', { name: 'Done' }).click();
  await page.getByRole('button', { name: 'docs', exact: true }).click();
  await page.getByRole('button', { name: 'inner', exact: true }).click();
  await waitForNames(page, []);
  const writes = page.writes.length;
  await page.getByRole('button', { name: 'Paste docs' }).click();
  await page.getByRole('alert').getByText('Cannot paste docs into itself').waitFor();
  assert.equal(page.writes.length, writes);
  await page.getByRole('button', { name: 'docs', exact: true }).click();
  await page.getByRole('button', { name: '/', exact: true }).waitFor();
  await page.locator('.crumbs').getByRole('button', { name: 'work' }).click();
  await waitForNames(page, ['notes.txt']);

  // Uploads never overwrite.
  const picker = page.getByLabel('Upload files');
  await picker.setInputFiles({ name: 'fresh.txt', mimeType: 'text/plain', buffer: Buffer.from('fresh') });
  await waitForNames(page, ['fresh.txt']);
  assert.equal(readFileSync(join(work, 'fresh.txt'), 'utf8'), 'fresh');
  await picker.setInputFiles({ name: 'notes.txt', mimeType: 'text/plain', buffer: Buffer.from('other') });
  await page.getByRole('alert').getByText('file already exists').waitFor();
  assert.equal(readFileSync(join(work, 'notes.txt'), 'utf8'), 'first line\n');
  const upload = page.writes.find((w) => w.path === '/v1/files/upload');
  assert.equal(upload.headers['content-type'], 'application/octet-stream');

  // Extract in folder: "logs" is taken.
  await row(page, 'logs.tar.gz').getByRole('button', { name: 'Actions for logs.tar.gz' }).click();
  await page.getByRole('menuitem', { name: 'Extract in folder' }).click();
  await waitForNames(page, ['logs 2']);
  assert.equal(readFileSync(join(work, 'logs 2', 'app.log'), 'utf8'), 'log line');

  // Compress the folder's text files as a tar.gz.
  await row(page, 'fresh.txt').getByRole('button', { name: 'Actions for fresh.txt' }).click();
  await page.getByRole('menuitem', { name: 'Compress as…' }).click();
  const dialog = page.getByRole('dialog', { name: 'Compress' });
  await dialog.getByText('Archive fresh.txt into this folder.').waitFor();
  assert.equal(await dialog.getByLabel('Archive name').inputValue(), 'fresh');
  assert.deepEqual(await dialog.getByRole('tab').allTextContents(), ['zip', '7z', 'tar', 'tar.gz']);
  await dialog.getByRole('tab', { name: 'tar.gz' }).click();
  await dialog.getByText('.tar.gz', { exact: true }).waitFor();
  await keepScreenshot(page, 'browse-compress');
  await dialog.getByRole('button', { name: 'Compress' }).click();
  await waitForNames(page, ['fresh.tar.gz']);

  // Rename and delete through their questions.
  await row(page, 'fresh.txt').click({ button: 'right' });
  await page.getByRole('menuitem', { name: 'Rename' }).click();
  await page.getByRole('dialog', { name: 'New name' }).getByRole('textbox').fill('renamed.txt');
  await page.getByRole('dialog', { name: 'New name' }).getByRole('button', { name: 'OK' }).click();
  await waitForNames(page, ['renamed.txt']);
  await row(page, 'renamed.txt').getByRole('button', { name: 'Actions for renamed.txt' }).click();
  await page.getByRole('menuitem', { name: 'Delete' }).click();
  await page.getByRole('dialog', { name: 'Delete renamed.txt? This cannot be undone.' }).getByRole('button', { name: 'Delete' }).click();
  await nameButton(page, 'renamed.txt').waitFor({ state: 'detached' });
  assert.equal(existsSync(join(work, 'renamed.txt')), false);
  await keepScreenshot(page, 'browse');
  assert.deepEqual(page.errors, []);
});

test('names that look like markup stay text, and drawings preview as images', async (t) => {
  const { work, page } = await setup(t);
  const evil = '<img src=x onerror="window.hit=1">.svg';
  writeFileSync(join(work, evil), '<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 40 20"><rect width="40" height="20" fill="teal"/></svg>');
  await page.goto(`/browse${work}?edit=${encodeURIComponent(join(work, evil))}`);
  const dialog = page.getByRole('dialog', { name: evil });
  await dialog.getByRole('img', { name: evil }).waitFor();
  const size = await dialog.getByRole('img', { name: evil }).evaluate(async (img) => {
    if (!img.complete) await new Promise((r) => img.addEventListener('load', r, { once: true }));
    return [img.naturalWidth, img.naturalHeight];
  });
  assert.deepEqual(size, [40, 20]);
  await dialog.getByRole('tab', { name: 'Text' }).click();
  assert.match(await dialog.getByRole('textbox', { name: 'File content' }).inputValue(), /fill="teal"/);
  await dialog.getByRole('button', { name: 'Close' }).click();
  await waitForNames(page, [evil]);
  assert.equal(await page.evaluate(() => window.hit), undefined);
  assert.deepEqual(readdirSync(work).includes(evil), true);
  assert.deepEqual(page.errors, []);
});

test('narrow screens keep their actions in a menu, and keys work on the selection', async (t) => {
  const { work, page } = await setup(t, { viewport: { width: 400, height: 800 } });
  await page.goto(`/browse${work}`);
  await waitForNames(page, ['notes.txt']);
  assert.equal(await page.getByRole('button', { name: 'New file', exact: true }).isVisible(), false);
  await page.getByRole('button', { name: 'More file actions' }).click();
  await page.getByRole('menuitemcheckbox', { name: 'Show hidden files' }).click();
  await waitForNames(page, ['.env']);

  await nameButton(page, 'notes.txt').click({ modifiers: ['Shift'] });
  await page.getByText('1 selected').waitFor();
  await page.keyboard.press('Shift+Delete');
  await page.getByRole('dialog', { name: 'Delete notes.txt? This cannot be undone.' }).getByRole('button', { name: 'Delete' }).click();
  await nameButton(page, 'notes.txt').waitFor({ state: 'detached' });
  assert.equal(existsSync(join(work, 'notes.txt')), false);
  await page.getByText('Nothing selected').waitFor();
  await page.keyboard.press('Escape');
  await page.getByText('Nothing selected').waitFor({ state: 'detached' });
  await keepScreenshot(page, 'browse-narrow');
  assert.deepEqual(page.errors, []);
});

test('the drop overlay goes when a drag leaves the view over a row, and stays while it moves across rows', async (t) => {
  const { work, page } = await setup(t);
  await page.goto('/browse' + work);
  await nameButton(page, 'notes.txt').waitFor();
  const drag = (type, { target, related } = {}) =>
    page.evaluate(
      ([type, target, related]) => {
        const dt = new DataTransfer();
        dt.items.add(new File(['x'], 'x.txt'));
        const pick = (sel) => (sel ? document.querySelector(sel) : null);
        const ev = new DragEvent(type, { bubbles: true, cancelable: true, dataTransfer: dt, relatedTarget: pick(related) });
        pick(target).dispatchEvent(ev);
      },
      [type, target, related],
    );
  const first = 'table.files tbody tr td.name';
  const second = 'table.files tbody tr:nth-child(2) td.name';
  await drag('dragover', { target: first });
  await page.getByText('Drop files to upload').waitFor();
  await drag('dragleave', { target: first, related: second });
  assert.equal(await page.getByText('Drop files to upload').count(), 1, 'still inside the view');
  await drag('dragleave', { target: second, related: null });
  await page.getByText('Drop files to upload').waitFor({ state: 'detached' });
});
