// The connections in Chromium: the real daemon for the crew and its Slack routes, and the stand-in
// of tests/fakes/page-api for the routes built elsewhere (integrations, agent sign-in, updates,
// usage, logins) and for Slack workspaces that need Slack itself.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { makeHome, sourceDir, startBase, startRunner } from '../../tests/e2e/lib/harness.mjs';
import { send } from '../../tests/e2e/lib/request.mjs';
import { pageAPI } from '../../tests/fakes/page-api/api.mjs';
import { slackManifest } from '../src/lib/settings.js';
import { keepScreenshot, launch, openPage, until } from './lib/browser.mjs';

const fakeAgent = join(sourceDir, 'tests/fakes/acp-agent/agent.mjs');

async function crew(t, { runner = false } = {}) {
  const home = makeHome(t);
  home.env.VANTREL_IMAGE_CLAUDE_COMMAND = JSON.stringify([process.execPath, fakeAgent]);
  home.env.FAKE_ACP_STATE_DIR = join(home.dir, 'agent');
  if (runner) await startRunner(home, { t, args: ['--state', join(home.dir, 'state.json')] });
  const base = await startBase(home, { t });
  const api = (method, path, body) =>
    send({ socket: home.socket, method, path, headers: { 'Content-Type': 'application/json' }, body: body === undefined ? undefined : JSON.stringify(body) });
  return { base, api };
}

const settings = (page) => page.getByRole('dialog', { name: 'Settings' });
const written = (fake, method, path) => fake.calls.filter((c) => c.method === method && c.path === path);

test('Slack: the manifest on the clipboard, a listener to the first of two workspaces, and a form kept over a reread', async (t) => {
  const { base, api } = await crew(t);
  const fake = pageAPI({
    slackHub: { set: true, url: 'https://hub.example.test', state: 'connected', install: 'office' },
    workspaces: [
      { id: 'T1', name: 'Acme', state: 'connected', via: 'hub', domain: 'acme', listeners: 0 },
      { id: 'T2', name: 'Beta', state: 'reconnecting', via: 'own', listeners: 1, lastError: 'socket closed' },
    ],
  });
  const browser = await launch(t);
  const page = await openPage(browser, base.url);
  await page.context().grantPermissions(['clipboard-read', 'clipboard-write']);
  await fake.attach(page);
  await page.goto('/settings/connectors');
  const s = settings(page);
  await s.getByText('this qorv-base is “office”', { exact: false }).waitFor();
  await s.getByText('socket closed').waitFor();

  await s.getByText('Connect with your own Slack app instead').click();
  await s.getByRole('button', { name: 'Copy manifest' }).click();
  await s.getByRole('button', { name: 'Copied' }).waitFor();
  assert.equal(await page.evaluate(() => navigator.clipboard.readText()), slackManifest);

  // The listener form keeps its text while a live update rereads the section.
  const form = s.getByRole('form', { name: 'New listener' });
  await form.getByLabel('Channel').fill('#support');
  await form.getByLabel('Rule: what the bot does with a matching message').fill('Answer billing questions.');
  const reads = written(fake, 'GET', '/v1/crews/main/slack/listeners').length;
  assert.equal((await api('PUT', '/v1/crews/main/memory/x', { body: 'y', by: 'core' })).status, 201);
  await until(() => written(fake, 'GET', '/v1/crews/main/slack/listeners').length > reads, 'a reread');
  assert.equal(await form.getByLabel('Channel').inputValue(), '#support');

  await form.getByRole('button', { name: 'Add listener' }).click();
  await s.locator('.listener').first().waitFor();
  const [added] = written(fake, 'POST', '/v1/crews/main/slack/listeners');
  assert.equal(added.body.workspace, 'T1', 'the first workspace shown');
  assert.equal(added.body.bot, 'core', 'the coordinator chosen');
  assert.deepEqual([added.body.threads, added.body.mentionsOnly, added.body.includeBots], [true, false, false]);
  assert.equal(await form.getByLabel('Channel').inputValue(), '', 'emptied after adding');
  await s.locator('.listener').getByText('set by you').waitFor();
  await keepScreenshot(page, 'settings-connectors');
  assert.deepEqual(page.errors, []);
});

test('GitHub: a device sign-in that fails can start again; a refused GitLab token keeps the form', async (t) => {
  const { base } = await crew(t);
  const fake = pageAPI();
  fake.state.integrations[0].deviceFlow = true;
  const browser = await launch(t);
  const page = await openPage(browser, base.url);
  await fake.attach(page);
  await page.goto('/settings/connectors');
  const github = settings(page).getByLabel('GitHub card');
  await github.getByText('Not connected').waitFor();
  await github.getByRole('button', { name: 'Connect' }).click();
  await github.getByText('WXYZ-1234').waitFor();
  await github.getByText('Connecting…').waitFor();
  await keepScreenshot(page, 'card-github-device');
  fake.state.deviceAfter = { state: 'failed', error: 'the code expired' };
  await github.getByText('Sign-in did not finish: the code expired').waitFor({ timeout: 10_000 });
  await github.getByText('Did not connect').waitFor();
  await github.getByRole('button', { name: 'Connect' }).click();
  fake.state.deviceAfter = null;
  await github.getByText('Connecting…').waitFor();
  assert.equal(written(fake, 'POST', '/v1/integrations/github/device').length, 2);

  const gitlab = settings(page).getByLabel('GitLab card');
  await gitlab.getByRole('button', { name: 'Connect' }).click();
  fake.state.refuseTokens.add('glpat-bad');
  await gitlab.getByLabel('GitLab address').fill('https://gitlab.example.test');
  await gitlab.getByLabel('Token').fill('glpat-bad');
  await gitlab.getByRole('button', { name: 'Connect' }).click();
  await gitlab.getByText('the token was refused: 401 Bad credentials').waitFor();
  assert.equal(await gitlab.getByLabel('Token').inputValue(), 'glpat-bad');
  assert.equal(await gitlab.getByLabel('GitLab address').inputValue(), 'https://gitlab.example.test');
  assert.equal(fake.state.integrations[1].connected, false);
  await gitlab.getByLabel('Token').fill('glpat-good');
  await gitlab.getByRole('button', { name: 'Connect' }).click();
  await gitlab.getByText('ops-gitlab (gitlab.example.test)').waitFor();
  assert.deepEqual(written(fake, 'PUT', '/v1/integrations/gitlab').at(-1).body, { token: 'glpat-good', url: 'https://gitlab.example.test' });
  await keepScreenshot(page, 'card-gitlab');
  assert.deepEqual(page.errors, []);
});

test('General: a declined Codex sign-in sends nothing; an update that restarts reloads once the base answers', async (t) => {
  const { base } = await crew(t);
  const fake = pageAPI();
  fake.state.agentLogins.codex = { installed: true, loggedIn: true, detail: 'ops@example.test' };
  fake.state.agentLogins.claude = { installed: true, loggedIn: false };
  fake.state.update = {
    supported: true,
    channel: 'stable',
    available: true,
    checkedAt: new Date().toISOString(),
    programs: { 'qorv-base': { version: '1.0.0', latest: '1.1.0', update: true, from: 'stable' }, vantrel: { version: '1.0.0', latest: '1.0.0', update: false } },
  };
  fake.state.onUpdate = () => ({ status: 200, value: { restarting: true, status: fake.state.update } });
  const browser = await launch(t);
  const page = await openPage(browser, base.url);
  await fake.attach(page);
  await page.goto('/settings/general');
  const codex = settings(page).locator('.agent-row[data-agent="codex"]');
  await codex.getByText('Signed in · ops@example.test').waitFor();
  let asked = '';
  page.once('dialog', (d) => {
    asked = d.message();
    d.dismiss();
  });
  await codex.getByRole('button', { name: 'Sign in again' }).click();
  await until(() => asked, 'the question');
  assert.match(asked, /^Signing Codex in again signs it out right away\./);
  assert.equal(written(fake, 'POST', '/v1/settings/agent-logins/codex').length, 0);

  // Claude's sign-in pastes a code.
  fake.state.agentLoginStart = { claude: { state: 'pending', url: 'https://claude.test/oauth', pastes: true } };
  const claude = settings(page).locator('.agent-row[data-agent="claude"]');
  await claude.getByRole('button', { name: 'Sign in' }).click();
  await claude.getByLabel('Authentication code').fill('  abc#123  ');
  await claude.getByRole('button', { name: 'Submit' }).click();
  await until(() => written(fake, 'POST', '/v1/settings/agent-logins/claude/code').length, 'the paste');
  assert.deepEqual(written(fake, 'POST', '/v1/settings/agent-logins/claude/code')[0].body, { code: 'abc#123' });

  const updates = settings(page).locator('.update-row');
  assert.deepEqual(await updates.allTextContents(), ['qorv-base 1.0.0 → 1.1.0 (stable)', 'vantrel 1.0.0 · latest (1.0.0)']);
  await keepScreenshot(page, 'settings-updates');
  await page.evaluate(() => (window.beforeUpdate = true));
  const healthAfter = [];
  page.on('request', (r) => {
    if (new URL(r.url()).pathname === '/v1/health') healthAfter.push(Date.now());
  });
  const started = Date.now();
  await settings(page).getByRole('button', { name: 'Update now' }).click();
  await settings(page).getByText('Restarting…').waitFor();
  await until(() => page.evaluate(() => window.beforeUpdate !== true).catch(() => false), 'the reload', 15_000);
  assert.ok(healthAfter.some((at) => at - started >= 1400), 'the health route was asked after the wait');
  await settings(page).waitFor();
});

test('usage shows its windows and resets; logins are searched by every word', async (t) => {
  const { base } = await crew(t);
  const now = Math.floor(Date.now() / 1000);
  const fake = pageAPI({
    usage: {
      claude: { available: true, plan: 'max', source: 'claude /usage', asOf: new Date().toISOString(), windows: [{ name: 'Current session', usedPercent: 42, resets: '5pm' }] },
      codex: {
        available: true,
        plan: 'plus',
        source: 'Codex session files',
        asOf: new Date().toISOString(),
        windows: [
          { name: '5 hours', usedPercent: 75, windowMinutes: 300, resetsAt: now + 30 * 3600 + 60 },
          { name: 'Week', usedPercent: 120, windowMinutes: 10080, resetsAt: now + 72 * 3600 + 60 },
        ],
      },
      antigravity: { available: false, note: 'Antigravity shows its limits only in the agy CLI.' },
      grok: { available: false, note: 'Grok Build has no command.' },
    },
  });
  const login = (id, name, username, origins) => ({ id, name, username, origins, bots: [], created: new Date().toISOString() });
  fake.state.secrets.logins = [
    login('sec_1', 'GitHub ops', 'bot', ['https://github.com']),
    login('sec_2', 'Git server', 'ops@example.test', ['https://git.example.test']),
    login('sec_3', 'Grafana', 'ops', ['https://grafana.example.test']),
  ];
  const browser = await launch(t);
  const page = await openPage(browser, base.url);
  await fake.attach(page);
  await page.goto('/settings/usage');
  const codex = settings(page).getByRole('article', { name: 'Codex usage' });
  const resets = codex.locator('.reset');
  await resets.first().waitFor();
  const texts = await resets.allTextContents();
  assert.match(texts[0], /^resets in 30 h · /);
  assert.match(texts[1], /^resets in 3 days · /);
  assert.deepEqual(await codex.locator('.fill').evaluateAll((els) => els.map((e) => [e.className, e.style.width])), [
    ['fill warning', '75%'],
    ['fill high', '100%'],
  ]);
  await settings(page).getByText('Not known. Grok Build has no command.').waitFor();
  await keepScreenshot(page, 'settings-usage');

  await settings(page).getByRole('tab', { name: 'Logins' }).click();
  const search = settings(page).getByLabel('Search logins');
  await search.fill('git ops');
  await settings(page).getByText('2 of 3 logins').waitFor();
  assert.deepEqual(await settings(page).locator('.logins li strong').allTextContents(), ['GitHub ops', 'Git server']);
  await search.fill('nothing here');
  await settings(page).getByText('No login matches “nothing here”.').waitFor();
  await search.press('Escape');
  await settings(page).getByText('3 logins').waitFor();
  await keepScreenshot(page, 'settings-logins');
  assert.deepEqual(page.errors, []);
});

test('in the chat, a connect request for Slack without a hub offers only setting up the hub', async (t) => {
  // The base's own Slack routes answer; only the bot's journal is scripted.
  const { base } = await crew(t, { runner: true });
  const browser = await launch(t);
  const page = await openPage(browser, base.url);
  const call = {
    sequence: 1,
    payload: {
      jsonrpc: '2.0',
      method: 'session/update',
      params: { sessionId: 's', update: { sessionUpdate: 'tool_call', toolCallId: 'c1', title: 'mcp__qorv-base__qorv_base_connect', rawInput: { service: ' Slack ' }, status: 'completed' } },
    },
  };
  await page.route(/\/v1\/crews\/main\/agents\/core\/state$/, (r) => r.fulfill({ contentType: 'application/json', body: JSON.stringify({ lastSequence: 1, turn: 'idle', pendingRequests: [], queue: [] }) }));
  await page.route(/\/v1\/crews\/main\/agents\/core\/events\?/, (r) => {
    if (new URL(r.request().url()).searchParams.get('follow')) return r.fulfill({ status: 200, contentType: 'application/x-ndjson', body: '' });
    return r.fulfill({ contentType: 'application/x-ndjson', body: JSON.stringify(call) + '\n' });
  });
  await page.goto('/work/main/core');
  const card = page.getByLabel('Slack card');
  await card.getByText('Not connected').waitFor();
  await card.getByText('Slack connects through the hub, which has to be set once in Settings > Slack.').waitFor();
  assert.deepEqual(await card.getByRole('button').allTextContents(), ['Set up the hub']);
  await keepScreenshot(page, 'chat-slack-card');
  await card.getByRole('button', { name: 'Set up the hub' }).click();
  await settings(page).getByText('Hub address').waitFor();
  assert.equal(new URL(page.url()).pathname, '/settings/connectors');
});

test('in the app window a hub sign-in opens a window of its own and the card waits for the new account', async (t) => {
  const { base } = await crew(t);
  const fake = pageAPI();
  fake.state.integrations[0].signIn = true;
  const browser = await launch(t);
  const page = await openPage(browser, base.url);
  await page.addInitScript(() => (window.quorvelApp = true));
  await fake.attach(page);
  // The hub's sign-in page, answered here: nothing leaves loopback.
  await page.context().route('https://hub.test/**', (r) => r.fulfill({ contentType: 'text/html', body: '<p>hub sign-in</p>' }));
  await page.goto('/settings/connectors');
  const github = settings(page).getByLabel('GitHub card');
  await github.getByText('Paste a token instead').waitFor();
  const opened = page.context().waitForEvent('page');
  await github.getByRole('button', { name: 'Connect' }).click();
  assert.equal((await opened).url(), 'https://hub.test/oauth/start');
  await github.getByText('Finish signing in to GitHub in your browser. This card notices it by itself.').waitFor();
  await github.getByText('Connecting…').waitFor();
  assert.deepEqual(written(fake, 'POST', '/v1/integrations/github/sign-in')[0].body, { page: '/settings/connectors', another: false });
  assert.equal(new URL(page.url()).pathname, '/settings/connectors', 'the page stays');

  const e = fake.state.integrations[0];
  e.accounts.push({ id: 'a1', account: 'octo', via: 'hub', connectedAt: new Date().toISOString() });
  Object.assign(e, { connected: true, account: 'octo' });
  await github.getByText('Connected', { exact: true }).waitFor({ timeout: 10_000 });
  await github.getByRole('button', { name: 'Add another' }).waitFor();
  assert.deepEqual(page.errors, []);
});
