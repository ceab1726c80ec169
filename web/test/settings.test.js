import { describe, expect, it } from 'vitest';
import {
  baseName, baseNameOK, listenerMarks, loginCount, loginMatches, loginPaging, mailMatches, resetText, settingsTab,
  slackManifest, splitSites, updateRows, updateState, usageBar,
} from '../src/lib/settings.js';
import { agentPhase, cardService, heldLogin, integrationAccount, integrationPhase } from '../src/lib/cards.js';

const hour = 3600 * 1000;

describe('the settings screen', () => {
  it('opens a tab by its address', () => {
    const cases = [['general', 'general'], ['agents', 'agents'], ['slack', 'connectors'], ['logins', 'logins'], ['xyz', 'general'], ['', 'general'], [undefined, 'general']];
    for (const [tab, want] of cases) expect(settingsTab(tab), String(tab)).toBe(want);
  });

  it('words when a usage window resets', () => {
    const now = Date.UTC(2026, 0, 10, 12, 0);
    const at = (h) => ({ resetsAt: (now + h * hour) / 1000 });
    expect(resetText(at(30), now)).toMatch(/^resets in 30 h · /);
    expect(resetText(at(72), now)).toMatch(/^resets in 3 days · /);
    expect(resetText(at(47.6), now)).toMatch(/^resets in 2 days · /); // 48 h rounded
    expect(resetText(at(0.2), now)).toMatch(/^resets (?!in)/);
    expect(resetText(at(-5), now)).toMatch(/^resets (?!in)/);
    expect(resetText({ resets: 'Mon 9am' }, now)).toBe('resets Mon 9am');
    expect(resetText({}, now)).toBe('');
  });

  it('colours and clamps the usage bar', () => {
    const cases = [[-5, 0, ''], [0, 0, ''], [69, 69, ''], [70, 70, 'warning'], [89, 89, 'warning'], [90, 90, 'high'], [140, 100, 'high']];
    for (const [p, width, level] of cases) expect(usageBar(p), String(p)).toEqual({ width, level });
  });

  it('writes one row per program of the update status', () => {
    const status = {
      channel: 'nightly',
      programs: {
        'qorv-base': { version: '1.4.0', latest: '1.5.0', update: true, from: 'nightly' },
        vantrel: { version: '1.4.0', latest: '1.4.0', update: false, from: 'stable', note: 'not found' },
        'qorv-win-run': { update: true, install: true },
      },
    };
    expect(updateRows(status)).toEqual([
      { key: 'qorv-base', mark: '', text: '1.4.0 → 1.5.0 (nightly)', note: '' },
      { key: 'vantrel', mark: '', text: '1.4.0 · latest (1.4.0, stable, as nightly has none)', note: 'not found' },
      { key: 'qorv-win-run', mark: 'Windows launcher', text: 'not installed → newer build', note: '' },
    ]);
    expect(updateRows({ programs: null }).map((r) => r.text)).toEqual(['not installed', 'not installed']);
    expect([{ available: true, error: 'x' }, { error: 'hub down' }, { checkedAt: 't' }, {}].map(updateState)).toEqual([
      'Update available', 'hub down', 'Up to date', 'Not checked yet',
    ]);
  });

  it('takes a base name lower-cased, letters and digits, up to 30', () => {
    expect(baseName('Office2')).toBe('office2');
    for (const [name, ok] of [['office2', true], ['', false], ['a'.repeat(30), true], ['a'.repeat(31), false], ['my-base', false], ['é', false]]) {
      expect(baseNameOK(name), name).toBe(ok);
    }
  });

  it('finds logins by every word of the search', () => {
    const logins = [
      { name: 'GitHub ops', username: 'bot', origins: ['https://github.com'] },
      { name: 'Git server', username: 'ops@example.com', origins: ['https://git.example.com'] },
      { name: 'Grafana', username: 'ops', origins: ['https://grafana.example.com'] },
      { name: 'Gitea', username: 'admin', origins: ['https://gitea.example.com'] },
    ];
    expect(logins.filter((l) => loginMatches(l, 'git ops')).map((l) => l.name)).toEqual(['GitHub ops', 'Git server']);
    expect(logins.filter((l) => loginMatches(l, '  ')).length).toBe(4);
    expect(loginCount(2, 4, true)).toBe('2 of 4 logins');
    expect(loginCount(1, 1, true)).toBe('1 of 1 login');
    expect(loginCount(0, 4, false)).toBe('4 logins');
    expect(loginPaging(50, 120)).toEqual({ text: 'Showing 50 of 120', more: 'Show 50 more' });
    expect(loginPaging(100, 120)).toEqual({ text: 'Showing 100 of 120', more: 'Show 20 more' });
    expect(loginPaging(120, 120)).toBe(null);
    expect(splitSites('https://a.test, https://b.test\n\n  https://c.test,,')).toEqual(['https://a.test', 'https://b.test', 'https://c.test']);
  });

  it('filters the mailbox by sender, recipient and body', () => {
    const m = { from: 'core', to: 'writer', body: 'Please DRAFT the release notes' };
    for (const [f, want] of [['', true], ['core', true], ['WRI', true], ['draft', true], ['Draft', true], ['operator', false]]) {
      expect(mailMatches(m, f), f).toBe(want);
    }
  });

  it('marks a listener by how it listens', () => {
    const text = (l) => listenerMarks(l).map((m) => m.text);
    expect(text({ createdBy: 'operator', threads: true })).toEqual(['set by you']);
    expect(text({ pattern: 'deploy|release', mode: 'conversation', mentionsOnly: true, threads: false, includeBots: true, createdBy: 'core' })).toEqual([
      'matches /deploy|release/', 'conversation', 'mentions only', 'no thread replies', 'bots too', 'set by core',
    ]);
  });

  it('writes the Slack app manifest indented by two', () => {
    const m = JSON.parse(slackManifest);
    expect(m.oauth_config.scopes.bot).toHaveLength(11);
    expect(m.settings.socket_mode_enabled).toBe(true);
    expect(slackManifest.split('\n')[1]).toBe('  "display_information": {');
  });
});

describe('the service cards', () => {
  it('names a card for a requested service only when one exists', () => {
    expect([' GitHub ', 'slack', 'CODEX', 'jira', '', undefined].map(cardService)).toEqual(['github', 'slack', 'codex', '', '', '']);
  });

  it('shows a coding agent sign-in by its phase', () => {
    const off = { installed: true, loggedIn: false };
    expect(agentPhase('grok', { installed: false })).toEqual({ phase: 'unavailable', error: 'Grok Build is not installed for this account' });
    expect(agentPhase('codex', off, { state: 'pending' }).phase).toBe('pending');
    expect(agentPhase('codex', off, { state: 'failed', error: 'timed out' })).toEqual({ phase: 'failed', error: 'Sign-in did not finish: timed out' });
    expect(agentPhase('codex', off, { state: 'failed' }).error).toBe('Sign-in did not finish.');
    expect(agentPhase('claude', { installed: true, loggedIn: true, detail: 'a@b.test max' })).toEqual({ phase: 'connected', account: 'a@b.test max' });
    expect(agentPhase('claude', off, null).phase).toBe('not_connected');
    // The base's running sign-in wins over the one just started; a finished one goes once signed in.
    expect(heldLogin({ login: { state: 'pending', url: 'u' } }, { state: 'pending' })).toEqual({ state: 'pending', url: 'u' });
    expect(heldLogin({ loggedIn: true, login: { state: 'done' } }, null)).toBe(null);
    expect(heldLogin({ loggedIn: false }, { state: 'pending' })).toEqual({ state: 'pending' });
  });

  it('shows an integration by its phase and account', () => {
    expect(integrationPhase({ connected: true }, { device: { state: 'pending' } })).toBe('pending');
    expect(integrationPhase({ connected: false }, { waiting: true })).toBe('pending');
    expect(integrationPhase({ connected: true }, { waiting: true })).toBe('connected');
    expect(integrationPhase({ connected: false }, { device: { state: 'failed' } })).toBe('failed');
    expect(integrationPhase({ connected: false })).toBe('not_connected');
    const one = (url) => ({ account: 'ops', accounts: [{ id: 'a', account: 'ops', url }] });
    expect(integrationAccount('gitlab', one('https://gitlab.example.com/'))).toBe('ops (gitlab.example.com)');
    expect(integrationAccount('gitlab', one('https://gitlab.com'))).toBe('ops');
    expect(integrationAccount('github', { account: '2 accounts', accounts: [{}, {}] })).toBe('2 accounts');
  });
});
