// The settings screen in Chromium against the real daemons: the tabs by address, the themes, the
// crew's bots, notes and mailbox, and the hub account through the test hub.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';
import { makeHome, sourceDir, startBase, startRunner } from '../../tests/e2e/lib/harness.mjs';
import { send } from '../../tests/e2e/lib/request.mjs';
import { startHub } from '../../tests/fakes/hub/hub.mjs';
import { horse, keepScreenshot, launch, openPage, signIn, until } from './lib/browser.mjs';

const fakeAgent = join(sourceDir, 'tests/fakes/acp-agent/agent.mjs');

async function crew(t, { config } = {}) {
  const home = makeHome(t);
  home.env.VANTREL_IMAGE_CLAUDE_COMMAND = JSON.stringify([process.execPath, fakeAgent]);
  home.env.VANTREL_IMAGE_CODEX_COMMAND = home.env.VANTREL_IMAGE_CLAUDE_COMMAND;
  home.env.FAKE_ACP_STATE_DIR = join(home.dir, 'agent');
  if (config) {
    mkdirSync(home.base, { recursive: true });
    writeFileSync(join(home.base, 'config.json'), JSON.stringify(config));
  }
  await startRunner(home, { t, args: ['--state', join(home.dir, 'state.json')] });
  const base = await startBase(home, { t });
  const api = (method, path, body) =>
    send({ socket: home.socket, method, path, headers: { 'Content-Type': 'application/json' }, body: body === undefined ? undefined : JSON.stringify(body) });
  return { home, base, api };
}

const settings = (page) => page.getByRole('dialog', { name: 'Settings' });
const selectedTab = (page) => settings(page).getByRole('tab', { selected: true }).textContent();

test('the tabs open by address, a theme stays across a reload, the back button returns', async (t) => {
  const { base } = await crew(t);
  const browser = await launch(t);
  const page = await openPage(browser, base.url);

  const cases = [
    ['/settings/general', 'General'],
    ['/settings/agents', 'Bots'],
    ['/settings/notes', 'Notes'],
    ['/settings/mailbox', 'Mailbox'],
    ['/settings/usage', 'Usage'],
    ['/settings/connectors', 'Connectors'],
    ['/settings/logins', 'Logins'],
    ['/settings/slack', 'Connectors'],
    ['/settings/xyz', 'General'],
    ['/settings', 'General'],
  ];
  for (const [address, label] of cases) {
    await page.goto(address);
    await settings(page).waitFor();
    assert.equal(await selectedTab(page), label, address);
  }
  const labels = await settings(page).getByRole('tab').allTextContents();
  assert.deepEqual(labels, ['General', 'Bots', 'Notes', 'Mailbox', 'Usage', 'Connectors', 'Logins']);

  // Choosing a tab replaces the address: back leaves the settings for the view beneath.
  await page.goto('/browse/tmp');
  await page.getByRole('button', { name: 'Account' }).click();
  await page.getByRole('menuitem', { name: 'Settings' }).click();
  await settings(page).getByRole('tab', { name: 'Notes' }).click();
  assert.equal(new URL(page.url()).pathname, '/settings/notes');
  await page.goBack();
  assert.equal(new URL(page.url()).pathname, '/browse/tmp');
  await page.goForward();
  await settings(page).getByRole('button', { name: 'Close' }).click();
  assert.equal(new URL(page.url()).pathname, '/browse/tmp');

  await page.goto('/settings/general');
  await settings(page).getByText('Daemon').waitFor();
  await settings(page).getByText('running', { exact: true }).waitFor();
  await keepScreenshot(page, 'settings-general');
  await settings(page).getByRole('button', { name: /Dracula/ }).click();
  assert.equal(await page.evaluate(() => document.documentElement.dataset.theme), 'dracula');
  await page.reload();
  await settings(page).waitFor();
  assert.equal(await page.evaluate(() => document.documentElement.dataset.theme), 'dracula');
  assert.equal(await settings(page).getByRole('button', { name: /Dracula/ }).getAttribute('aria-pressed'), 'true');
  await keepScreenshot(page, 'settings-general-dracula');

  // Every theme gives the page its sixteen colours.
  const names = ['bg', 'surface', 'sidebar', 'text', 'muted', 'border', 'accent', 'selection'].map((n) => '--theme-' + n);
  names.push(...['comment', 'keyword', 'string', 'number', 'function', 'type', 'variable', 'punctuation'].map((n) => '--code-' + n));
  const missing = await page.evaluate((names) => {
    const out = [];
    for (const b of document.querySelectorAll('.theme')) {
      b.click();
      const s = getComputedStyle(document.documentElement);
      for (const n of names) if (!s.getPropertyValue(n).trim()) out.push(document.documentElement.dataset.theme + ' ' + n);
    }
    return out;
  }, names);
  assert.deepEqual(missing, []);
  assert.deepEqual(page.errors, []);
});

test('bots: archive, a declined purge, restore, a declined switch of a running bot, and typing kept over a reread', async (t) => {
  const { base, api } = await crew(t);
  assert.equal((await api('POST', '/v1/crews/main/agents', { name: 'writer', image: 'claude', instructions: 'Write.' })).status, 201);
  const browser = await launch(t);
  const page = await openPage(browser, base.url);
  await page.goto('/settings/agents');
  const card = settings(page).getByRole('article', { name: 'Bot writer' });
  await card.waitFor();
  await settings(page).getByRole('article', { name: 'Bot core' }).getByText('Always running').waitFor();
  await keepScreenshot(page, 'settings-bots');

  // Switching the agent of a running bot asks first; declining sends nothing.
  await card.getByRole('button', { name: 'Start' }).click();
  await until(async () => (await api('GET', '/v1/crews/main/agents')).json.agents.find((b) => b.name === 'writer').running, 'writer running');
  await card.getByRole('button', { name: 'Stop' }).waitFor();
  const identity = card.getByRole('form', { name: 'Identity of writer' });
  await identity.getByLabel('Agent').selectOption('codex');
  await identity.getByText('Saving resets the session; the current conversation ends.').waitFor();
  let asked = '';
  page.once('dialog', (d) => {
    asked = d.message();
    d.dismiss();
  });
  await identity.getByRole('button', { name: 'Save' }).click();
  await until(() => asked, 'the question');
  assert.match(asked, /^This will switch writer to codex, which resets its session\..* on codex\. It can still read the old conversation with qorv_base_previous_session\.$/);
  assert.equal(page.writes.filter((w) => w.method === 'PATCH').length, 0, 'declined: nothing sent');
  assert.equal(await identity.getByLabel('Agent').inputValue(), 'codex', 'the choice stays');

  // A refused working directory shows the base's words and keeps what was typed.
  await identity.getByLabel('Agent').selectOption('claude');
  await card.getByRole('button', { name: 'Stop' }).click();
  await card.getByRole('button', { name: 'Start' }).waitFor();
  await identity.getByLabel('Working directory').fill('relative/dir');
  await identity.getByLabel('Instructions').fill('Write well.');
  await identity.getByRole('button', { name: 'Save' }).click();
  await card.getByRole('alert').waitFor();
  assert.equal(await identity.getByLabel('Working directory').inputValue(), 'relative/dir');
  assert.equal(await identity.getByLabel('Instructions').inputValue(), 'Write well.');
  const writer = (await api('GET', '/v1/crews/main/agents')).json.agents.find((b) => b.name === 'writer');
  assert.equal(writer.instructions, 'Write.', 'nothing changed');

  // Archive, a declined purge, restore.
  page.once('dialog', (d) => d.accept());
  await card.getByRole('button', { name: 'Archive' }).click();
  const archived = settings(page).locator('.archived[data-bot="writer"]');
  await archived.waitFor();
  page.once('dialog', (d) => d.dismiss());
  await archived.getByRole('button', { name: 'Purge' }).click();
  await sleep(300);
  assert.equal(page.writes.filter((w) => w.path.endsWith('/purge')).length, 0);
  await keepScreenshot(page, 'settings-bots-archived');
  await archived.getByRole('button', { name: 'Restore' }).click();
  await card.waitFor();
  const after = (await api('GET', '/v1/crews/main/agents')).json.agents.find((b) => b.name === 'writer');
  assert.equal(after.archivedAt, undefined);

  // A bot's change rereads the list while the operator types: what was typed stays.
  let reads = 0;
  page.on('request', (r) => new URL(r.url()).pathname === '/v1/crews/main/agents' && reads++);
  const restored = settings(page).getByRole('form', { name: 'Identity of writer' });
  await restored.getByLabel('Display name').fill('Wordsmith');
  await settings(page).getByRole('form', { name: 'Profile of writer' }).getByLabel('Retry a weak answer once on the larger model').check();
  assert.equal((await api('POST', '/v1/crews/main/agents/writer/status', { status: 'drafting' })).status < 300, true);
  await settings(page).getByRole('article', { name: 'Bot writer' }).getByText('drafting').waitFor();
  assert.ok(reads > 0);
  assert.equal(await restored.getByLabel('Display name').inputValue(), 'Wordsmith');
  assert.equal(await settings(page).getByRole('form', { name: 'Profile of writer' }).getByLabel('Retry a weak answer once on the larger model').isChecked(), true);
  assert.deepEqual(page.errors, []);
});

test('notes: saved as the operator, a refused key, and typing kept while a bot writes one', async (t) => {
  const { base, api } = await crew(t);
  const browser = await launch(t);
  const page = await openPage(browser, base.url);
  await page.goto('/settings/notes');
  const s = settings(page);
  await s.getByText('No notes yet.').waitFor();

  await s.getByLabel('Key', { exact: true }).fill('deploy');
  await s.getByLabel('Body', { exact: true }).fill('Ship on Fridays.');
  await s.getByRole('button', { name: 'Save as new revision' }).click();
  await s.getByText('Saved revision 1.').waitFor();
  const note = (await api('GET', '/v1/crews/main/memory/deploy')).json;
  assert.equal(note.body, 'Ship on Fridays.');
  assert.equal(note.updatedBy, 'operator');

  // A key the base refuses: its words show and the form keeps what was typed.
  const long = 'k'.repeat(65);
  await s.getByRole('button', { name: 'Clear' }).click();
  await s.getByLabel('Key', { exact: true }).fill(long);
  await s.getByLabel('Body', { exact: true }).fill('too long a key');
  await s.getByRole('button', { name: 'Save as new revision' }).click();
  await s.getByRole('alert').filter({ hasText: 'note key must be 1 to 64 characters' }).waitFor();
  assert.equal(await s.getByLabel('Key', { exact: true }).inputValue(), long);
  assert.equal(await s.getByLabel('Body', { exact: true }).inputValue(), 'too long a key');

  // A bot writes a note while the operator types: the list grows, the form stays as typed.
  await s.getByRole('button', { name: 'Clear' }).click();
  await s.getByLabel('Key', { exact: true }).fill('draft');
  await s.getByLabel('Body', { exact: true }).fill('half a thought');
  assert.equal((await api('PUT', '/v1/crews/main/memory/oncall', { body: 'Ana this week', by: 'core' })).status, 201);
  await s.getByRole('button', { name: 'oncall' }).waitFor();
  assert.equal(await s.getByLabel('Key', { exact: true }).inputValue(), 'draft');
  assert.equal(await s.getByLabel('Body', { exact: true }).inputValue(), 'half a thought');
  await s.getByRole('button', { name: 'oncall' }).click();
  await s.getByText(/^Revision 1 by core · /).waitFor();
  assert.equal(await s.getByLabel('Body', { exact: true }).inputValue(), 'Ana this week');
  await keepScreenshot(page, 'settings-notes');
  assert.deepEqual(page.errors, []);
});

test('the mailbox lists every message newest first and filters them', async (t) => {
  const { base, api } = await crew(t);
  assert.equal((await api('POST', '/v1/crews/main/agents', { name: 'writer', image: 'claude' })).status, 201);
  for (const [from, to, body] of [['operator', 'core', 'Plan the launch'], ['core', 'writer', 'Draft the NOTES'], ['writer', 'core', 'Done']]) {
    assert.equal((await api('POST', '/v1/crews/main/messages', { from, to, body })).status < 300, true);
  }
  const browser = await launch(t);
  const page = await openPage(browser, base.url);
  await page.goto('/settings/mailbox');
  const s = settings(page);
  await s.locator('.mail-line').nth(2).waitFor();
  const bodies = () => s.locator('.mail-body').allTextContents();
  assert.deepEqual(await bodies(), ['Done', 'Draft the NOTES', 'Plan the launch']);
  await s.getByLabel('Filter').fill('notes');
  await until(async () => (await bodies()).length === 1, 'the filter');
  assert.deepEqual(await bodies(), ['Draft the NOTES']);
  await s.getByLabel('Filter').fill('writer');
  await until(async () => (await bodies()).length === 2, 'sender or recipient');
  await s.getByLabel('Filter').fill('nobody');
  await s.getByText('No messages.').waitFor();
  await s.getByLabel('Filter').fill('');
  await keepScreenshot(page, 'settings-mailbox');
  assert.deepEqual(page.errors, []);
});

test('the hub section renames the base and makes it main, read back from the hub', async (t) => {
  const hub = await startHub({ accounts: [{ username: 'alice', password: 'pw', bases: [] }] });
  t.after(() => hub.close());
  hub.addDevice({ username: 'alice', basename: 'office', main: true });
  const key = hub.addDevice({ username: 'alice', basename: 'laptop', main: false });
  // A local login keeps the page's gate local while the base has its hub account.
  const config = { username: 'ops', passwordHash: horse, hub: { url: hub.url, username: 'alice', key } };
  const { base, api } = await crew(t, { config });
  const browser = await launch(t);
  const page = await openPage(browser, base.url);
  await page.goto('/settings/general');
  await signIn(page);
  const s = settings(page);
  await s.getByText('Hub account').waitFor();
  await keepScreenshot(page, 'settings-hub');

  await s.getByRole('button', { name: 'Rename this base' }).click();
  await s.getByLabel('New base name').fill('Work-Laptop');
  assert.equal(await s.getByLabel('New base name').inputValue(), 'work-laptop');
  assert.equal(await s.getByRole('button', { name: 'Rename', exact: true }).isDisabled(), true, 'a dash is not allowed');
  await s.getByLabel('New base name').fill('Worklaptop');
  await s.getByRole('button', { name: 'Rename', exact: true }).click();
  await s.getByText('worklaptop', { exact: true }).waitFor();
  assert.equal((await api('GET', '/v1/hub')).json.hub.basename, 'worklaptop');

  await s.getByRole('button', { name: /^Make main/ }).click();
  await s.getByText(/^Yes, also at/).waitFor();
  assert.equal((await api('GET', '/v1/hub')).json.hub.main, true);
  assert.deepEqual(page.errors, []);
});
