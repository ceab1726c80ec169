// A loopback stand-in for Google: the consent page, the OAuth token endpoint (client, redirect,
// one-time codes and PKCE S256 checked), and the parts of Gmail v1 and Drive v3 that the base
// uses, with fixtures for each MIME and file type, scripted failures and delays, and a log.
import { createServer } from 'node:http';
import { createHash, randomBytes } from 'node:crypto';

const b64url = (s) => Buffer.from(s, 'utf8').toString('base64url');
const sha256url = (s) => createHash('sha256').update(s).digest('base64url');

// The mails: plain and HTML, HTML only, a body that is not UTF-8 (the snippet is read), and a
// long one.
function fixtureMessages() {
  const part = (mimeType, text, parts) => ({ mimeType, headers: [], body: text === undefined ? {} : { data: b64url(text) }, ...(parts ? { parts } : {}) });
  const headers = (subject) => [
    { name: 'from', value: 'Ana <ana@example.com>' },
    { name: 'To', value: 'me@example.com' },
    { name: 'Subject', value: subject },
  ];
  return {
    m1: { id: 'm1', threadId: 't1', snippet: 'plain snippet', payload: { ...part('multipart/alternative', undefined, [part('text/html', '<p>html</p>'), part('text/plain', 'plain text')]), headers: headers('Both') } },
    m2: { id: 'm2', threadId: 't1', snippet: 'html snippet', payload: { ...part('multipart/alternative', undefined, [part('text/html', '<b>only html</b>')]), headers: headers('HTML') } },
    m3: { id: 'm3', threadId: 't2', snippet: 'latin1 snippet', payload: { mimeType: 'text/plain', headers: headers('Latin-1'), body: { data: Buffer.from([0x63, 0x61, 0x66, 0xe9]).toString('base64url') } } },
    m4: { id: 'm4', threadId: 't3', snippet: 'long', payload: { ...part('text/plain', 'é'.repeat(60000)), headers: headers('Long') } },
  };
}

function fixtureFiles() {
  return {
    doc: { id: 'doc', name: 'Plan', mimeType: 'application/vnd.google-apps.document', exports: { 'text/markdown': '# Plan\n', 'text/plain': 'Plan\n' } },
    doc2: { id: 'doc2', name: 'Old', mimeType: 'application/vnd.google-apps.document', exports: { 'text/plain': 'Old plain\n' } },
    sheet: { id: 'sheet', name: 'Budget', mimeType: 'application/vnd.google-apps.spreadsheet', exports: { 'text/csv': 'a,b\n1,2\n' } },
    slides: { id: 'slides', name: 'Deck', mimeType: 'application/vnd.google-apps.presentation', exports: {} },
    txt: { id: 'txt', name: 'notes.txt', mimeType: 'text/plain', content: 'hello notes' },
    json: { id: 'json', name: 'data.json', mimeType: 'application/json', content: '{"a":1}' },
    big: { id: 'big', name: 'big.txt', mimeType: 'text/plain', content: 'x'.repeat(150000) },
    png: { id: 'png', name: 'logo.png', mimeType: 'image/png', content: '\x89PNG' },
  };
}

// startGoogle({ clientId, clientSecret }) -> google, with url, log and the scripting below.
export async function startGoogle({ clientId = 'test-client', clientSecret = 'test-secret' } = {}) {
  const g = {
    clientId,
    clientSecret,
    url: '',
    log: [], // { method, path, query, auth, body }
    codes: new Map(), // code -> { redirect, challenge, scope, used }
    access: new Set(),
    refresh: new Map(), // refresh token -> scope
    messages: fixtureMessages(),
    files: fixtureFiles(),
    drafts: [],
    sent: [],
    labels: [{ id: 'INBOX', name: 'INBOX', type: 'system' }, { id: 'Label_1', name: 'Work' }],
    deny: '', // the consent page sends this as `error` instead of a code
    grantScope: null, // the scope the token endpoint reports (default: what was asked)
    expiresIn: 3600,
    giveRefresh: true,
    fail: new Map(), // "METHOD /path" -> { status, body, times }
    delayMs: 0, // every API answer waits this long
    hang: new Set(), // "METHOD /path" answered never
    nextId: 1,
  };
  const bases = { auth: '/o/oauth2/v2/auth', token: '/token', gmail: '/gmail/v1', drive: '/drive/v3' };

  const json = (res, status, v) => {
    res.writeHead(status, { 'Content-Type': 'application/json' });
    res.end(JSON.stringify(v));
  };
  const apiError = (res, status, message) => json(res, status, { error: { code: status, message } });

  const token = (res, form) => {
    if (form.client_id !== g.clientId || (form.client_secret ?? '') !== g.clientSecret) return json(res, 401, { error: 'invalid_client' });
    let scope;
    if (form.grant_type === 'authorization_code') {
      const c = g.codes.get(form.code);
      if (!c || c.used) return json(res, 400, { error: 'invalid_grant', error_description: 'code unknown or used' });
      c.used = true;
      if (c.redirect !== form.redirect_uri) return json(res, 400, { error: 'invalid_grant', error_description: 'redirect_uri mismatch' });
      if (!form.code_verifier || sha256url(form.code_verifier) !== c.challenge) return json(res, 400, { error: 'invalid_grant', error_description: 'code_verifier does not match' });
      scope = g.grantScope ?? c.scope;
    } else if (form.grant_type === 'refresh_token') {
      if (!g.refresh.has(form.refresh_token)) return json(res, 400, { error: 'invalid_grant', error_description: 'refresh token unknown' });
      scope = g.grantScope ?? g.refresh.get(form.refresh_token);
    } else {
      return json(res, 400, { error: 'unsupported_grant_type' });
    }
    const access = `at-${randomBytes(8).toString('hex')}`;
    g.access.add(access);
    const out = { access_token: access, expires_in: g.expiresIn, token_type: 'Bearer' };
    if (scope) out.scope = scope;
    if (form.grant_type === 'authorization_code' && g.giveRefresh) {
      out.refresh_token = `rt-${randomBytes(8).toString('hex')}`;
      g.refresh.set(out.refresh_token, scope);
    }
    json(res, 200, out);
  };

  const gmail = (req, res, path, url, body) => {
    const m = (re) => re.exec(path);
    let r;
    if (req.method === 'GET' && path === '/users/me/threads') {
      const q = url.searchParams.get('q') ?? '';
      const threads = {};
      for (const msg of Object.values(g.messages)) {
        if (q && !JSON.stringify(msg).toLowerCase().includes(q.toLowerCase())) continue;
        threads[msg.threadId] ??= { id: msg.threadId, snippet: msg.snippet, historyId: '1' };
      }
      const list = Object.values(threads).slice(0, Number(url.searchParams.get('maxResults') ?? 100));
      return json(res, 200, list.length ? { threads: list, resultSizeEstimate: list.length } : { resultSizeEstimate: 0 });
    }
    if (req.method === 'GET' && (r = m(/^\/users\/me\/threads\/([^/]+)$/))) {
      const id = decodeURIComponent(r[1]);
      const messages = Object.values(g.messages).filter((x) => x.threadId === id);
      if (!messages.length) return apiError(res, 404, 'Requested entity was not found.');
      return json(res, 200, { id, historyId: '1', messages });
    }
    if (req.method === 'GET' && (r = m(/^\/users\/me\/messages\/([^/]+)$/))) {
      const msg = g.messages[decodeURIComponent(r[1])];
      return msg ? json(res, 200, msg) : apiError(res, 404, 'Requested entity was not found.');
    }
    if (req.method === 'GET' && path === '/users/me/labels') return json(res, 200, { labels: g.labels });
    if (req.method === 'POST' && path === '/users/me/drafts') {
      const raw = JSON.parse(body).message.raw;
      const id = `r-${g.nextId++}`;
      g.drafts.push({ id, raw: Buffer.from(raw, 'base64url').toString('utf8') });
      return json(res, 200, { id, message: { id: `dm-${id}` } });
    }
    if (req.method === 'POST' && path === '/users/me/messages/send') {
      const raw = JSON.parse(body).raw;
      const id = `sent-${g.nextId++}`;
      g.sent.push({ id, raw: Buffer.from(raw, 'base64url').toString('utf8') });
      return json(res, 200, { id, threadId: id, labelIds: ['SENT'] });
    }
    apiError(res, 404, 'not found');
  };

  const multipart = (req, body) => {
    const boundary = /boundary=(.+)$/.exec(req.headers['content-type'] ?? '')?.[1];
    if (!boundary) return null;
    const parts = body.split(`--${boundary}`).slice(1, -1).map((p) => {
      const text = p.replace(/^\r\n/, '').replace(/\r\n$/, '');
      const at = text.indexOf('\r\n\r\n');
      return { headers: text.slice(0, at), content: text.slice(at + 4) };
    });
    if (parts.length !== 2) return null;
    return { meta: JSON.parse(parts[0].content), type: /Content-Type: (.+)/.exec(parts[1].headers)?.[1], content: parts[1].content };
  };

  const drive = (req, res, path, url, body) => {
    let r;
    const file = (id) => g.files[decodeURIComponent(id)];
    if (req.method === 'GET' && path === '/files') {
      const q = url.searchParams.get('q') ?? '';
      const word = /^\(name contains '((?:[^'\\]|\\.)*)'/.exec(q)?.[1]?.replace(/\\(.)/g, '$1');
      const files = Object.values(g.files)
        .filter((f) => word === undefined || f.name.toLowerCase().includes(word.toLowerCase()) || (f.content ?? '').includes(word))
        .slice(0, Number(url.searchParams.get('pageSize') ?? 100))
        .map(({ id, name, mimeType }) => ({ id, name, mimeType }));
      return json(res, 200, { files });
    }
    if (req.method === 'GET' && (r = /^\/files\/([^/]+)\/export$/.exec(path))) {
      const f = file(r[1]);
      const out = f?.exports?.[url.searchParams.get('mimeType')];
      if (out === undefined) return apiError(res, 400, 'Export format not supported');
      res.writeHead(200, { 'Content-Type': url.searchParams.get('mimeType') });
      return res.end(out);
    }
    if ((r = /^\/files\/([^/]+)$/.exec(path))) {
      const f = file(r[1]);
      if (!f) return apiError(res, 404, `File not found: ${r[1]}.`);
      if (req.method === 'PATCH' && url.searchParams.get('uploadType') === 'multipart') {
        const up = multipart(req, body);
        if (!up) return apiError(res, 400, 'bad multipart');
        f.content = up.content;
        f.uploads = (f.uploads ?? 0) + 1;
        return json(res, 200, { kind: 'drive#file', id: f.id });
      }
      if (url.searchParams.get('alt') === 'media') {
        res.writeHead(200, { 'Content-Type': f.mimeType });
        return res.end(f.content ?? '');
      }
      return json(res, 200, { id: f.id, name: f.name, mimeType: f.mimeType });
    }
    if (req.method === 'POST' && path === '/files' && url.searchParams.get('uploadType') === 'multipart') {
      const up = multipart(req, body);
      if (!up) return apiError(res, 400, 'bad multipart');
      const id = `new-${g.nextId++}`;
      g.files[id] = { id, name: up.meta.name, mimeType: up.meta.mimeType, content: up.content, partType: up.type };
      return json(res, 200, { kind: 'drive#file', id, name: up.meta.name, mimeType: up.meta.mimeType });
    }
    apiError(res, 404, 'not found');
  };

  const server = createServer((req, res) => {
    const chunks = [];
    req.on('data', (d) => chunks.push(d));
    req.on('end', async () => {
      const body = Buffer.concat(chunks).toString('utf8');
      const url = new URL(req.url, 'http://google');
      const path = url.pathname;
      g.log.push({ method: req.method, path, query: url.search, auth: req.headers.authorization ?? '', type: req.headers['content-type'] ?? '', body });
      if (path === bases.auth) {
        const p = url.searchParams;
        const back = new URL(p.get('redirect_uri'));
        back.searchParams.set('state', p.get('state') ?? '');
        if (g.deny) {
          back.searchParams.set('error', g.deny);
        } else {
          const code = `code-${randomBytes(8).toString('hex')}`;
          g.codes.set(code, { redirect: p.get('redirect_uri'), challenge: p.get('code_challenge'), scope: p.get('scope'), used: false, method: p.get('code_challenge_method') });
          back.searchParams.set('code', code);
        }
        res.writeHead(302, { Location: back.toString() });
        return res.end();
      }
      if (path === bases.token && req.method === 'POST') return token(res, Object.fromEntries(new URLSearchParams(body)));
      const key = `${req.method} ${path}`;
      if (g.hang.has(key)) return;
      if (g.delayMs) await new Promise((r) => setTimeout(r, g.delayMs));
      const f = g.fail.get(key);
      if (f && (f.times ?? 1) > 0) {
        f.times = (f.times ?? 1) - 1;
        res.writeHead(f.status, { 'Content-Type': 'application/json' });
        return res.end(f.body ?? '');
      }
      const bearer = /^Bearer (.+)$/.exec(req.headers.authorization ?? '')?.[1];
      if (!g.access.has(bearer)) return apiError(res, 401, 'Request had invalid authentication credentials.');
      const upload = path.startsWith('/upload/drive/v3') ? path.slice('/upload/drive/v3'.length) : null;
      if (path.startsWith(bases.gmail)) return gmail(req, res, path.slice(bases.gmail.length), url, body);
      if (path.startsWith(bases.drive)) return drive(req, res, path.slice(bases.drive.length), url, body);
      if (upload !== null) return drive(req, res, upload, url, body);
      apiError(res, 404, 'not found');
    });
  });
  await new Promise((r) => server.listen(0, '127.0.0.1', r));
  g.url = `http://127.0.0.1:${server.address().port}`;
  g.env = {
    QORV_BASE_GOOGLE_AUTH_URL: g.url + bases.auth,
    QORV_BASE_GOOGLE_TOKEN_URL: g.url + bases.token,
    QORV_BASE_GOOGLE_GMAIL_URL: g.url + bases.gmail,
    QORV_BASE_GOOGLE_DRIVE_URL: g.url + bases.drive,
  };
  g.close = () => new Promise((r) => { server.closeAllConnections?.(); server.close(r); });
  return g;
}
