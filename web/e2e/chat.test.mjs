// The crew chat in Chromium against both daemons, every bot the scripted fake agent: adding a
// bot, a message and its streamed answer, a permission answered by its button, drafts, images
// and live updates.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { makeHome, sourceDir, startBase, startRunner } from '../../tests/e2e/lib/harness.mjs';
import { send } from '../../tests/e2e/lib/request.mjs';
import { keepScreenshot, launch, openPage } from './lib/browser.mjs';

const fakeAgent = join(sourceDir, 'tests/fakes/acp-agent/agent.mjs');

async function crew(t) {
  const home = makeHome(t);
  const cmd = JSON.stringify([process.execPath, fakeAgent]);
  for (const image of ['CLAUDE', 'CODEX', 'OPENCODE', 'ANTIGRAVITY']) home.env[`VANTREL_IMAGE_${image}_COMMAND`] = cmd;
  home.env.FAKE_ACP_STATE_DIR = join(home.dir, 'agent');
  await startRunner(home, { t, args: ['--state', join(home.dir, 'state.json')] });
  const base = await startBase(home, { t });
  const api = (method, path, body) =>
    send({
      socket: home.socket,
      method,
      path,
      headers: body === undefined ? {} : { 'Content-Type': 'application/json' },
      body: body === undefined ? undefined : JSON.stringify(body),
    });
  return { home, base, api };
}

const composer = (page) => page.locator('.composer textarea');

test('a bot added through the dialog gets the id from its name and its own tab', async (t) => {
  const { base, api } = await crew(t);
  const browser = await launch(t);
  const page = await openPage(browser, base.url);
  await page.goto('/');
  await page.getByRole('tab', { name: /core/ }).waitFor();
  assert.equal(new URL(page.url()).pathname, '/work/main/core', 'the first crew and its coordinator');

  await page.getByRole('button', { name: 'New bot' }).click();
  const dialog = page.getByRole('dialog', { name: 'New bot' });
  await dialog.getByLabel('Name').fill('x'.repeat(41));
  await dialog.getByText('A name is at most 40 characters.').waitFor();
  assert.equal(await dialog.getByRole('button', { name: 'Add bot' }).isDisabled(), true);
  await dialog.getByLabel('Name').fill('Ünïcode   Tëam 2');
  assert.equal(await dialog.getByLabel('ID').inputValue(), 'unicode-team-2');
  await dialog.getByLabel('Start it now').uncheck();
  await keepScreenshot(page, 'new-bot');
  await dialog.getByRole('button', { name: 'Add bot' }).click();
  await page.getByRole('tab', { name: 'Ünïcode Tëam 2' }).waitFor();
  // The tab can show a moment before the address follows it.
  await page.waitForURL((u) => u.pathname === '/work/main/unicode-team-2');
  await page.getByText('is stopped. A message starts it.').waitFor();

  const added = page.writes.find((w) => w.path === '/v1/crews/main/agents');
  assert.deepEqual(JSON.parse(added.body), { name: 'unicode-team-2', displayName: 'Ünïcode Tëam 2', image: 'claude', instructions: '', model: '' });
  const bots = (await api('GET', '/v1/crews/main/agents')).json.agents.map((b) => [b.name, b.displayName ?? '']);
  assert.deepEqual(bots, [['core', ''], ['unicode-team-2', 'Ünïcode Tëam 2']]);
  assert.deepEqual(page.errors, []);
});

test('a message reaches the agent, its streamed answer is one item, and a permission is answered by its button', async (t) => {
  const { base } = await crew(t);
  const browser = await launch(t);
  const page = await openPage(browser, base.url);
  await page.goto('/work/main/core');
  await composer(page).waitFor();

  await composer(page).fill('Please stream\n@split 6 The answer came in six pieces.');
  await composer(page).press('Enter');
  const answer = page.locator('.row[data-role="agent"]', { hasText: 'The answer came in six pieces.' });
  await answer.waitFor({ timeout: 60_000 });
  assert.equal(await answer.count(), 1, 'one item for the whole stream');
  assert.equal(await composer(page).inputValue(), '', 'the composer is emptied');
  const sent = page.writes.find((w) => w.path === '/v1/crews/main/messages');
  assert.deepEqual(JSON.parse(sent.body), { from: 'operator', to: 'core', body: 'Please stream\n@split 6 The answer came in six pieces.' });
  await page.locator('.row[data-role="user"]', { hasText: 'Please stream' }).waitFor();
  assert.equal(await page.locator('.row[data-role="user"]', { hasText: 'Please stream' }).count(), 1, 'the sent item is not shown twice');

  // No option of the kind that auto-approve takes, so the request waits for the operator.
  await composer(page).fill('@permission go=other=Go ahead,halt=reject_once=Stop');
  await composer(page).press('Enter');
  const ask = page.locator('.row[data-role="permission"]');
  await ask.waitFor({ timeout: 60_000 });
  await keepScreenshot(page, 'chat-permission');
  await ask.getByRole('button', { name: 'Go ahead' }).click();
  await page.locator('.row[data-role="agent"]', { hasText: 'permission: selected go' }).waitFor({ timeout: 60_000 });
  const exec = page.writes.find((w) => w.path === '/v1/crews/main/agents/core/exec');
  const reply = JSON.parse(exec.body);
  assert.deepEqual({ ...reply, id: 0 }, { jsonrpc: '2.0', id: 0, result: { outcome: { outcome: 'selected', optionId: 'go' } } });
  assert.notEqual(reply.id, undefined, 'the request id goes back as it came');
  await ask.waitFor({ state: 'detached' });
  await keepScreenshot(page, 'chat-session');
  assert.deepEqual(page.errors, []);
});

test('a draft survives a reload and seven dropped images keep six', async (t) => {
  const { base } = await crew(t);
  const browser = await launch(t);
  const page = await openPage(browser, base.url);
  await page.goto('/work/main/core');
  await composer(page).waitFor();

  const stored = page.waitForRequest((r) => r.method() === 'PUT' && r.url().endsWith('/agents/core/draft'));
  await composer(page).fill('half a thought');
  await stored;
  await page.reload();
  await composer(page).waitFor();
  await page.waitForFunction(() => document.querySelector('.composer textarea')?.value === 'half a thought');

  await page.locator('.composer').evaluate(async (el) => {
    const canvas = document.createElement('canvas');
    canvas.width = canvas.height = 8;
    canvas.getContext('2d').fillRect(0, 0, 8, 8);
    const blob = await new Promise((r) => canvas.toBlob(r, 'image/png'));
    const dt = new DataTransfer();
    for (let i = 0; i < 7; i++) dt.items.add(new File([blob], `dot-${i}.png`, { type: 'image/png' }));
    el.dispatchEvent(new DragEvent('drop', { dataTransfer: dt, bubbles: true, cancelable: true }));
  });
  await page.getByText('At most 6 images go with one message.').waitFor();
  await page.waitForFunction(() => document.querySelectorAll('.composer .attachment').length === 6);
  await keepScreenshot(page, 'composer-images');
  assert.deepEqual(page.errors, []);
});

test('updates from the event stream show at once, and a burst leads to one reload', async (t) => {
  const { base, api } = await crew(t);
  assert.equal((await api('POST', '/v1/crews/main/agents', { name: 'quiet', displayName: '', image: 'claude', instructions: '', model: '' })).status, 201);
  const browser = await launch(t);
  const page = await openPage(browser, base.url);
  let crewReloads = 0;
  page.on('request', (r) => r.method() === 'GET' && new URL(r.url()).pathname === '/v1/crews' && crewReloads++);
  await page.goto('/work/main/quiet');
  await page.getByText('Talk to quiet').waitFor();
  await page.locator('.live.on').waitFor();

  // A teammate's note to a stopped bot arrives over the socket; the mailbox shows it live.
  assert.equal((await api('POST', '/v1/crews/main/messages', { from: 'operator', to: 'quiet', body: 'sent from the socket' })).status, 202);
  await page.locator('.row', { hasText: 'sent from the socket' }).waitFor();
  await keepScreenshot(page, 'chat-mailbox');

  await page.waitForTimeout(500); // the reloads of the message above are over
  const before = crewReloads;
  const reloaded = page.waitForRequest((r) => r.method() === 'GET' && new URL(r.url()).pathname === '/v1/crews', { timeout: 30_000 });
  const burst = Array.from({ length: 10 }, (_, i) => api('PUT', `/v1/crews/main/memory/note-${i}`, { body: `note ${i}`, by: 'operator' }));
  for (const r of await Promise.all(burst)) assert.equal(r.status, 201);
  await reloaded;
  // Time for any further reload of the same burst to show.
  await page.waitForTimeout(1000);
  assert.ok(crewReloads - before <= 3, `a burst of ten updates reloads the lists ${crewReloads - before} times`);
  assert.deepEqual(page.errors, []);
});

test('a session that ends sends the page to its sign-in form, and signing in again comes back', async (t) => {
  const home = makeHome(t);
  const config = join(home.dir, 'config.json');
  // bcrypt at the lowest cost of "correct horse".
  writeFileSync(config, JSON.stringify({ username: 'ops', passwordHash: '$2b$04$jSlW3W5EAHSB5bhxSjU4AOur4vnDtg7gWRpgTurKy/.SeQXSgqSnC' }), { mode: 0o600 });
  home.env.QORV_BASE_CONFIG = config;
  const base = await startBase(home, { t });
  const browser = await launch(t);
  const page = await openPage(browser, base.url);
  const signIn = async () => {
    await page.getByLabel('Username').fill('ops');
    await page.getByLabel('Password').fill('correct horse');
    await page.getByRole('button', { name: 'Sign in' }).click();
  };
  await page.goto('/work/main/core');
  await signIn();
  await page.getByRole('tab', { name: /core/ }).waitFor();
  // The cookie goes as an ended session's would: the next list refresh is answered 401.
  await page.context().clearCookies();
  await page.getByRole('heading', { name: 'Sign in to qorv-base' }).waitFor({ timeout: 30_000 });
  await signIn();
  await page.getByRole('tab', { name: /core/ }).waitFor();
  assert.equal(new URL(page.url()).pathname, '/work/main/core');
  for (const w of page.writes) if (w.path !== '/v1/login') assert.ok(w.headers['x-csrf-token'], `${w.method} ${w.path} carries the token`);
});

test('while the bot works, Escape stops the turn and a new message interrupts it', async (t) => {
  const { base } = await crew(t);
  const browser = await launch(t);
  const page = await openPage(browser, base.url);
  await page.goto('/work/main/core');
  await composer(page).waitFor();
  const stop = page.getByRole('button', { name: 'Stop current turn (Esc)' });

  await composer(page).fill('@hang');
  await composer(page).press('Enter');
  await stop.waitFor({ timeout: 60_000 });
  await page.getByText('Running…').waitFor();
  await page.keyboard.press('Escape');
  await stop.waitFor({ state: 'detached', timeout: 60_000 });
  const cancel = page.writes.find((w) => w.path === '/v1/crews/main/agents/core/turns/cancel');
  assert.deepEqual(JSON.parse(cancel.body), { clearQueue: false });

  await composer(page).fill('@hang');
  await composer(page).press('Enter');
  await stop.waitFor({ timeout: 60_000 });
  assert.equal(await page.getByRole('button', { name: 'Send' }).getAttribute('title'), 'Send now: stops the current turn and starts on this');
  await composer(page).fill('@say interrupted and answered');
  await composer(page).press('Enter');
  await page.locator('.row[data-role="agent"]', { hasText: 'interrupted and answered' }).waitFor({ timeout: 60_000 });
  const sends = page.writes.filter((w) => w.path === '/v1/crews/main/messages').map((w) => JSON.parse(w.body));
  assert.deepEqual(sends.map((b) => [b.body, b.interrupt]), [['@hang', undefined], ['@hang', undefined], ['@say interrupted and answered', true]]);
  assert.deepEqual(page.errors, []);
});
