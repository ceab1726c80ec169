// Pure rules of the settings screen: tabs, texts built from answers, filters and counts.

export const tabs = [
  { id: 'general', label: 'General' },
  { id: 'agents', label: 'Bots' },
  { id: 'notes', label: 'Notes' },
  { id: 'mailbox', label: 'Mailbox' },
  { id: 'usage', label: 'Usage' },
  { id: 'connectors', label: 'Connectors' },
  { id: 'logins', label: 'Logins' },
];

export function settingsTab(tab) {
  if (tab === 'slack') return 'connectors';
  return tabs.some((t) => t.id === tab) ? tab : 'general';
}

const shortDate = (ms) => new Date(ms).toLocaleString([], { month: 'short', day: 'numeric', hour: 'numeric', minute: '2-digit' });

// When a usage window resets, from its seconds since 1970 or the agent's own words.
export function resetText(window, now = Date.now()) {
  if (window?.resetsAt) {
    const at = window.resetsAt * 1000;
    const h = Math.round((at - now) / 3600000);
    const date = shortDate(at);
    if (h <= 0) return 'resets ' + date;
    if (h < 48) return `resets in ${h} h · ${date}`;
    return `resets in ${Math.round(h / 24)} days · ${date}`;
  }
  return window?.resets ? 'resets ' + window.resets : '';
}

export function usageBar(percent) {
  const p = Number(percent) || 0;
  return { width: Math.min(100, Math.max(0, p)), level: p >= 90 ? 'high' : p >= 70 ? 'warning' : '' };
}

const optionalPrograms = [
  ['qorv-linux-vnc', "bots' desktop"],
  ['qorv-win-desktop', "bots' desktop"],
  ['qorv-mac-desktop', "bots' desktop"],
  ['qorv-win-run', 'Windows launcher'],
  ['qorv-win-app', 'app window'],
];

// The rows of the update view: the base and the runner always, the others when listed.
export function updateRows(status) {
  const programs = status?.programs ?? {};
  const channel = status?.channel ?? '';
  const keys = [
    ['qorv-base', ''],
    ['vantrel', ''],
    ...optionalPrograms.filter(([k]) => programs[k]),
  ];
  return keys.map(([key, mark]) => {
    const p = programs[key] ?? {};
    let text = p.version || 'not installed';
    if (p.update) text += ' → ' + (p.latest || 'newer build');
    else if (p.latest) text += ' · latest';
    const extra = [];
    if (!p.update && p.latest) extra.push(p.latest);
    if (p.from) extra.push(p.from === channel || !channel ? p.from : `${p.from}, as ${channel} has none`);
    if (extra.length) text += ` (${extra.join(', ')})`;
    return { key, mark, text, note: p.note ?? '' };
  });
}

export function updateState(status) {
  if (status?.available) return 'Update available';
  if (status?.error) return status.error;
  if (status?.checkedAt) return 'Up to date';
  return 'Not checked yet';
}

// A base name as the hub takes it: lower-cased as typed, letters and digits, 1 to 30.
export const baseName = (typed) => typed.toLowerCase();
export const baseNameOK = (name) => /^[a-z0-9]{1,30}$/.test(name);

export function loginMatches(login, query) {
  const words = query.toLowerCase().split(/\s+/).filter(Boolean);
  if (!words.length) return true;
  const hay = [login.name ?? '', login.username ?? '', ...(login.origins ?? [])].join('\n').toLowerCase();
  return words.every((w) => hay.includes(w));
}

const loginsWord = (n) => (n === 1 ? ' login' : ' logins');

export function loginCount(matches, total, searching) {
  return searching ? `${matches} of ${total}${loginsWord(total)}` : `${total}${loginsWord(total)}`;
}

export const loginPage = 50;

export function loginPaging(shown, matches) {
  if (shown >= matches) return null;
  return { text: `Showing ${shown} of ${matches}`, more: `Show ${Math.min(loginPage, matches - shown)} more` };
}

export const splitSites = (text) => text.split(/[\s,]+/).filter(Boolean);

export function mailMatches(message, filter) {
  const f = filter.toLowerCase();
  if (!f) return true;
  return (message.from ?? '').includes(f) || (message.to ?? '').includes(f) || (message.body ?? '').toLowerCase().includes(f);
}

export function listenerMarks(l) {
  const marks = [];
  if (l.pattern) marks.push({ text: `matches /${l.pattern}/` });
  if (l.mode === 'conversation') {
    marks.push({ text: 'conversation', title: 'Reads every message, answers only when addressed or adding something, and is capped per thread' });
  }
  if (l.mentionsOnly) marks.push({ text: 'mentions only' });
  if (l.threads === false) marks.push({ text: 'no thread replies' });
  if (l.includeBots) marks.push({ text: 'bots too' });
  if (l.createdBy) marks.push({ text: 'set by ' + (l.createdBy === 'operator' ? 'you' : l.createdBy) });
  return marks;
}

const slackScopes = [
  'channels:history', 'channels:read', 'channels:join', 'groups:history', 'groups:read', 'im:history',
  'im:read', 'mpim:history', 'chat:write', 'reactions:write', 'users:read',
];

export const slackManifest = JSON.stringify(
  {
    display_information: { name: 'qorv-base' },
    features: { bot_user: { display_name: 'qorv-base', always_online: true } },
    oauth_config: { scopes: { bot: slackScopes } },
    settings: {
      event_subscriptions: { bot_events: ['message.channels', 'message.groups', 'message.im', 'message.mpim'] },
      interactivity: { is_enabled: false },
      org_deploy_enabled: false,
      socket_mode_enabled: true,
      token_rotation_enabled: false,
    },
  },
  null,
  2,
);

// One formatter for every time shown: making one per call is what costs in long lists.
let shortTime;
export function timeText(at) {
  if (!at) return '';
  const d = new Date(at);
  if (Number.isNaN(d.getTime())) return '';
  shortTime ??= new Intl.DateTimeFormat([], { dateStyle: 'short', timeStyle: 'short' });
  return shortTime.format(d);
}
