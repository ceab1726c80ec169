// Service cards: which services have one, and the phase each shows.

export const phaseLabels = {
  loading: 'Checking…',
  connected: 'Connected',
  not_connected: 'Not connected',
  pending: 'Connecting…',
  failed: 'Did not connect',
  unavailable: 'Not available here',
};

export const agentTitles = { codex: 'Codex', claude: 'Claude Code', antigravity: 'Antigravity', grok: 'Grok Build' };
export const integrationTitles = { github: 'GitHub', gitlab: 'GitLab', cloudflare: 'Cloudflare' };
export const cardServices = ['slack', 'claude', 'codex', 'antigravity', 'grok', 'github', 'gitlab', 'cloudflare'];

// The service a connect request names, when it has a card.
export function cardService(name) {
  const s = typeof name === 'string' ? name.trim().toLowerCase() : '';
  return cardServices.includes(s) ? s : '';
}

// The sign-in a card shows: the base's running one, else the one just started; a finished
// one is dropped once the agent is signed in.
export function heldLogin(entry, held) {
  const login = entry?.login ?? held ?? null;
  if (login?.state === 'done' && entry?.loggedIn) return null;
  return login;
}

export function agentPhase(image, entry, held) {
  const title = agentTitles[image] ?? image;
  if (!entry?.installed) return { phase: 'unavailable', error: title + ' is not installed for this account' };
  if (held?.state === 'pending') return { phase: 'pending' };
  if (held?.state === 'failed') return { phase: 'failed', error: 'Sign-in did not finish' + (held.error ? ': ' + held.error : '.') };
  if (entry.loggedIn) return { phase: 'connected', account: entry.detail ?? '' };
  return { phase: 'not_connected' };
}

export const publicGitLab = 'https://gitlab.com';

const withoutScheme = (u) => (u ?? '').replace(/^[a-z]+:\/\//i, '').replace(/\/+$/, '');

export function gitlabAddress(account) {
  const u = (account?.url ?? '').replace(/\/+$/, '');
  return u && u !== publicGitLab ? withoutScheme(u) : '';
}

export function integrationPhase(entry, { device, waiting } = {}) {
  if (device?.state === 'pending') return 'pending';
  if (waiting && !entry?.connected) return 'pending';
  if (device?.state === 'failed') return 'failed';
  return entry?.connected ? 'connected' : 'not_connected';
}

export function integrationAccount(name, entry) {
  if (!entry?.account) return '';
  const accounts = entry.accounts ?? [];
  if (name === 'gitlab' && accounts.length === 1) {
    const where = gitlabAddress(accounts[0]);
    if (where) return `${entry.account} (${where})`;
  }
  return entry.account;
}

export function slackAccount(workspaces) {
  if (!workspaces?.length) return '';
  return workspaces.length === 1 ? workspaces[0].name : workspaces.length + ' workspaces';
}

// Inside the app window sign-ins open in a window of their own; a browser tab goes there itself.
export function inApp(win = window) {
  return win.quorvelApp === true || /Electron/.test(win.navigator?.userAgent ?? '');
}

export const waitEvery = 2000;
export const waitLimit = 900 * 1000;
export const pollEvery = 3000;

export function currentPage(loc = window.location) {
  return loc.pathname + loc.search + loc.hash;
}
