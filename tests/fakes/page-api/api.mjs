// A stand-in for the base's routes whose backends live elsewhere (updates, outgoing mail, agent
// sign-in, integrations, Slack, logins, usage), answering the JSON those routes answer. Page tests
// put it in front of the real daemon with request interception: what it does not know goes on.
//
//   const api = pageAPI({ ...state });  await api.attach(page);  api.calls -> [{ method, path, body }]

const json = (status, value) => ({ status, value });
const message = (status, text) => json(status, { message: text });

export function pageAPI(init = {}) {
  const s = {
    update: { supported: true, channel: 'stable', hub: 'http://hub.test', available: false, applying: false, programs: {} },
    outbound: [],
    agentLogins: {
      codex: { installed: false, loggedIn: false },
      claude: { installed: false, loggedIn: false },
      antigravity: { installed: false, loggedIn: false },
      grok: { installed: false, loggedIn: false },
    },
    integrations: [
      { name: 'github', connected: false, accounts: [] },
      { name: 'gitlab', connected: false, accounts: [] },
      { name: 'cloudflare', connected: false, accounts: [] },
    ],
    device: null, // { state, url, code, error } of GitHub's device sign-in
    deviceAfter: null, // what the device sign-in becomes at its next poll
    refuseTokens: new Set(),
    workspaces: [],
    slackHub: { set: false },
    listeners: [],
    secrets: { logins: [], alerts: [], desktop: [], dataFile: '/home/ops/.qorv/secrets.json', keyFile: '/home/ops/.qorv/secrets.key', viaHub: false, overHub: true },
    usage: {},
    onUpdate: null, // (body) -> answer of POST /v1/update
    ...init,
  };
  const calls = [];
  let nextListener = 1;

  const routes = [
    ['GET', /^\/v1\/update$/, () => json(200, s.update)],
    ['POST', /^\/v1\/update\/check$/, () => json(200, { ...s.update, checkedAt: new Date().toISOString() })],
    ['POST', /^\/v1\/update\/channel$/, (m, b) => {
      const c = String(b?.channel ?? '').trim().toLowerCase();
      if (c !== 'stable' && c !== 'nightly') return message(400, 'the channel is stable or nightly');
      s.update = { ...s.update, channel: c };
      return json(200, s.update);
    }],
    ['POST', /^\/v1\/update$/, (m, b) => (s.onUpdate ? s.onUpdate(b) : message(502, 'already up to date'))],
    ['GET', /^\/v1\/outbound$/, () => json(200, s.outbound)],
    ['POST', /^\/v1\/outbound\/([^/]+)\/(approve|reject)$/, (m) => {
      const mail = s.outbound.find((o) => o.id === decodeURIComponent(m[1]));
      if (!mail) return message(404, `outbound ${m[1]} not found`);
      if (mail.status !== 'pending') return message(400, `outbound ${mail.id} is already ${mail.status}`);
      mail.status = m[2] === 'approve' ? 'sent' : 'rejected';
      return json(200, mail);
    }],
    ['GET', /^\/v1\/settings\/agent-logins$/, () => json(200, s.agentLogins)],
    ['POST', /^\/v1\/settings\/agent-logins\/([^/]+)$/, (m) => {
      const e = s.agentLogins[m[1]];
      if (!e) return message(404, 'no sign-in for this agent');
      if (!e.installed) return message(409, 'not installed');
      e.login = s.agentLoginStart?.[m[1]] ?? { state: 'pending', url: 'https://auth.test/device', code: 'ABCD-EFGH', pastes: false };
      return json(200, e.login);
    }],
    ['DELETE', /^\/v1\/settings\/agent-logins\/([^/]+)$/, (m) => {
      if (s.agentLogins[m[1]]) delete s.agentLogins[m[1]].login;
      return json(204);
    }],
    ['POST', /^\/v1\/settings\/agent-logins\/([^/]+)\/code$/, () => json(204)],
    ['GET', /^\/v1\/integrations$/, () => json(200, s.integrations)],
    ['PUT', /^\/v1\/integrations\/([^/]+)$/, (m, b) => {
      const e = s.integrations.find((i) => i.name === m[1]);
      if (!e) return message(400, `"${m[1]}" is not github, gitlab, or cloudflare`);
      if (s.refuseTokens.has(b?.token)) return message(400, 'the token was refused: 401 Bad credentials');
      const account = { id: 'acc' + (e.accounts.length + 1), account: 'ops-' + m[1], url: b?.url || undefined, via: 'token', connectedAt: new Date().toISOString() };
      e.accounts.push(account);
      Object.assign(e, { connected: true, account: e.accounts.length === 1 ? account.account : `${e.accounts.length} accounts` });
      return json(200, e);
    }],
    ['DELETE', /^\/v1\/integrations\/([^/]+)\/accounts\/([^/]+)$/, (m) => {
      const e = s.integrations.find((i) => i.name === m[1]);
      e.accounts = e.accounts.filter((a) => a.id !== decodeURIComponent(m[2]));
      e.connected = e.accounts.length > 0;
      e.account = e.accounts.length === 1 ? e.accounts[0].account : e.accounts.length ? `${e.accounts.length} accounts` : undefined;
      return json(204);
    }],
    ['POST', /^\/v1\/integrations\/github\/device$/, () => {
      s.device = { state: 'pending', url: 'https://github.test/login/device', code: 'WXYZ-1234', expiresAt: new Date(Date.now() + 900e3).toISOString() };
      return json(200, s.device);
    }],
    ['GET', /^\/v1\/integrations\/github\/device$/, () => {
      if (s.deviceAfter && s.device) s.device = { ...s.device, ...s.deviceAfter };
      return json(200, s.device ?? { state: 'none' });
    }],
    ['DELETE', /^\/v1\/integrations\/github\/device$/, () => {
      s.device = null;
      return json(204);
    }],
    ['POST', /^\/v1\/integrations\/([^/]+)\/sign-in$/, () => json(200, { authUrl: 'https://hub.test/oauth/start' })],
    ['GET', /^\/v1\/slack\/workspaces$/, () => json(200, s.workspaces)],
    ['POST', /^\/v1\/slack\/workspaces$/, () => message(400, 'invalid_auth')],
    ['DELETE', /^\/v1\/slack\/workspaces\/([^/]+)$/, (m) => {
      s.workspaces = s.workspaces.filter((w) => w.id !== decodeURIComponent(m[1]));
      return json(204);
    }],
    ['GET', /^\/v1\/slack\/hub$/, () => json(200, s.slackHub)],
    ['PUT', /^\/v1\/slack\/hub$/, (m, b) => {
      s.slackHub = { set: true, url: b.url, state: 'connected', install: 'ops-base' };
      return json(200, s.slackHub);
    }],
    ['DELETE', /^\/v1\/slack\/hub$/, () => {
      s.slackHub = { set: false };
      return json(204);
    }],
    ['POST', /^\/v1\/slack\/install$/, () => (s.slackHub.set ? json(200, { authUrl: 'https://slack.test/oauth/v2/authorize' }) : message(409, 'the slack hub is not set'))],
    ['GET', /^\/v1\/crews\/([^/]+)\/slack\/listeners$/, () => json(200, s.listeners)],
    ['POST', /^\/v1\/crews\/([^/]+)\/slack\/listeners$/, (m, b) => {
      const w = s.workspaces.find((x) => x.id === b.workspace);
      if (!w) return message(404, 'workspace not found');
      const l = { id: 'lst-' + nextListener++, channel: b.channel, channelName: b.channel.replace(/^#/, ''), workspace: b.workspace, agent: b.bot, rule: b.rule, pattern: b.pattern || undefined, mode: b.mode || undefined, mentionsOnly: !!b.mentionsOnly, threads: b.threads !== false, includeBots: !!b.includeBots, createdBy: 'operator', createdAt: new Date().toISOString() };
      s.listeners.push(l);
      return json(201, l);
    }],
    ['DELETE', /^\/v1\/crews\/([^/]+)\/slack\/listeners\/([^/]+)$/, (m) => {
      s.listeners = s.listeners.filter((l) => l.id !== decodeURIComponent(m[2]));
      return json(204);
    }],
    ['GET', /^\/v1\/secrets$/, () => json(200, s.secrets)],
    ['PATCH', /^\/v1\/secrets\/([^/]+)$/, (m, b) => {
      const l = s.secrets.logins.find((x) => x.id === decodeURIComponent(m[1]));
      if (!l) return message(404, `login "${m[1]}" not found`);
      Object.assign(l, b, { updated: new Date().toISOString() });
      return json(200, l);
    }],
    ['DELETE', /^\/v1\/secrets\/([^/]+)$/, (m) => {
      s.secrets.logins = s.secrets.logins.filter((x) => x.id !== decodeURIComponent(m[1]));
      return json(204);
    }],
    ['GET', /^\/v1\/usage$/, () => json(200, s.usage)],
  ];

  const match = (method, path) => {
    for (const [m, re, fn] of routes) {
      const hit = m === method && re.exec(path);
      if (hit) return (body) => fn(hit, body);
    }
    return null;
  };

  // The answer { status, value } of one request, or null for a route this stand-in lacks.
  function handle(method, path, body) {
    const fn = match(method, path);
    if (!fn) return null;
    calls.push({ method, path, body });
    return fn(body);
  }

  // Answers the routes above in a playwright page (or context); the rest reach the daemon.
  async function attach(target) {
    await target.route(
      (url) => url.pathname.startsWith('/v1/'),
      async (route) => {
        const req = route.request();
        const u = new URL(req.url());
        let body;
        try {
          body = req.postData() ? JSON.parse(req.postData()) : undefined;
        } catch {
          body = undefined;
        }
        const ans = handle(req.method(), u.pathname, body);
        if (!ans) return route.continue();
        if (ans.status === 204) return route.fulfill({ status: 204, body: '' });
        return route.fulfill({ status: ans.status, contentType: 'application/json', body: JSON.stringify(ans.value) + '\n' });
      },
    );
  }

  return { state: s, calls, handle, attach };
}
