// Loopback stand-ins of the outside services the integrations talk to, on one port:
//   /gh   GitHub's REST API: /user (login from the token "gh-<login>", 401 for "bad-..."),
//         /echo (the request's method, headers and body, and the token 900 times),
//         /big?n=N (a JSON string N bytes long), /status/N (that status)
//   /web  GitHub's web site: the device flow (pending twice, then a slow_down, then the token)
//   /gl   a GitLab under a path prefix: /gl/api/v4/user (username from PRIVATE-TOKEN or Bearer)
//   /cf   Cloudflare: /user/tokens/verify and /accounts, by the token's name
//   /v1   the hub's broker routes (key "hub-key", and /api/v1/verify for alice's page login): /v1/oauth lists github, gitlab and an unknown
//         name; begin keeps the challenge and gives an authUrl whose `back` is the base's
//         return address with a code; pickup checks the verifier against the challenge and gives
//         the next of `grants` (or a default); refresh answers through `refresh(token)`
// Every request is logged in `requests` for the tests.
import http from 'node:http';
import { createHash } from 'node:crypto';

export async function startIntegrations() {
  const requests = [];
  let polls = 0;
  const hub = {
    grants: [],
    codes: new Map(),
    refresh: (token) => [200, { accessToken: 'gh-renewed', refreshToken: `${token}+`, expiresIn: 3600 }],
  };
  const server = http.createServer((req, res) => {
    let body = '';
    req.on('data', (d) => (body += d));
    req.on('end', () => {
      const u = new URL(req.url, 'http://x');
      requests.push({ method: req.method, path: u.pathname + u.search, headers: req.headers, body });
      const json = (status, v) => {
        res.writeHead(status, { 'Content-Type': 'application/json' });
        res.end(typeof v === 'string' ? v : JSON.stringify(v));
      };
      const bearer = (req.headers.authorization ?? '').replace(/^Bearer /, '');
      const p = u.pathname;
      if (p === '/gh/user') {
        if (bearer.startsWith('bad')) return json(401, { message: 'Bad credentials' });
        return json(200, { login: bearer.replace(/^gh-/, '') });
      }
      if (p === '/gh/echo' && bearer.startsWith('stale')) return json(401, { message: 'Bad credentials' });
      if (p === '/gh/echo') return json(200, { method: req.method, auth: req.headers.authorization, body, copies: Array(900).fill(bearer) });
      if (p === '/gh/big') return json(200, JSON.stringify('x'.repeat(Number(u.searchParams.get('n')) - 2)));
      if (p.startsWith('/gh/status/')) return json(Number(p.split('/')[3]), { message: 'as asked' });
      if (p === '/gl/api/v4/user') {
        const t = req.headers['private-token'] ?? bearer;
        if (!t || t.startsWith('bad')) return json(401, { message: '401 Unauthorized' });
        return json(200, { username: t.replace(/^gl-/, '') });
      }
      if (p === '/cf/user/tokens/verify') {
        if (bearer.startsWith('cf-active')) return json(200, { success: true, result: { status: 'active' } });
        return json(401, { success: false, result: null });
      }
      if (p === '/cf/accounts') {
        if (bearer.includes('accounts')) return json(200, { success: true, result: [{ name: 'Acme' }, { name: 'Beta' }] });
        return json(403, { success: false, result: [] });
      }
      if (p.startsWith('/v1/') || p === '/api/v1/verify') {
        if (req.headers.authorization !== 'Bearer hub-key') return json(401, { message: 'unknown device key' });
        const [, v1, oauth, service, step] = p.split('/');
        if (p === '/api/v1/verify') {
          const b = JSON.parse(body || '{}');
          if (b.login !== 'alice' || b.password !== 'pw') return json(401, { message: 'wrong username or password' });
          return json(200, { username: 'alice' });
        }
        if (v1 !== 'v1' || oauth !== 'oauth') return json(404, { message: 'Not Found' });
        if (!service) return json(200, { services: ['github', 'gitlab', 'jira'] });
        const inBody = JSON.parse(body || '{}');
        if (step === 'begin') {
          const code = `code-${hub.codes.size + 1}`;
          hub.codes.set(code, { service, challenge: inBody.challenge });
          const back = `${inBody.return}&code=${code}`;
          return json(200, { authUrl: `https://${service}.example.test/authorize?back=${encodeURIComponent(back)}` });
        }
        if (step === 'pickup') {
          const kept = hub.codes.get(inBody.code);
          hub.codes.delete(inBody.code);
          const sum = createHash('sha256').update(inBody.verifier ?? '').digest('base64url');
          if (!kept || kept.service !== service || kept.challenge !== sum) return json(403, { message: 'the code does not match' });
          return json(200, hub.grants.shift() ?? { accessToken: 'gh-hubcat', refreshToken: 'r1', expiresIn: 3600, scope: 'repo' });
        }
        if (step === 'refresh') return json(...hub.refresh(inBody.refreshToken));
        return json(404, { message: 'Not Found' });
      }
      if (p === '/web/login/device/code') return json(200, { device_code: 'dev-1', user_code: 'WXYZ-1234', verification_uri: 'https://github.example.test/login/device', expires_in: 60, interval: 1 });
      if (p === '/web/login/oauth/access_token') {
        polls++;
        if (polls <= 2) return json(200, { error: 'authorization_pending' });
        if (polls === 3) return res.end('not json');
        return json(200, { access_token: 'gh-devicecat', token_type: 'bearer' });
      }
      json(404, { message: 'Not Found' });
    });
  });
  await new Promise((r) => server.listen(0, '127.0.0.1', r));
  const base = `http://127.0.0.1:${server.address().port}`;
  return { base, requests, hub, close: () => new Promise((r) => server.close(r)) };
}
