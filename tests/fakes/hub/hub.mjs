// A loopback stand-in for the hub. It registers devices, answers the account, bases, messages
// and mail routes, and keeps each base's tunnel: a WebSocket carrying a yamux session (from
// yamux-js, not the base's own code) in which the hub opens streams and speaks HTTP/1.1.
import { createServer } from 'node:http';
import { randomBytes } from 'node:crypto';
import { WebSocketServer } from 'ws';
import yamux from 'yamux-js';

const namePattern = /^[a-z0-9]{1,30}$/;

// startHub({ accounts }) -> hub. accounts: [{ username, email, password, bases: [names] }].
export async function startHub({ accounts = [] } = {}) {
  const hub = {
    accounts: accounts.map((a) => ({ bases: [], ...a })),
    devices: new Map(), // key -> { key, deviceId, username, basename, main }
    tunnels: new Map(), // key -> tunnel
    requests: [], // { method, path, auth, body }
    tunnelAttempts: [], // { key, at }
    mail: new Map(), // username -> { messages: [], sent: [], settings, attachments }
    refuseNames: new Set(), // base names answered 409 although free
    url: '',
  };
  let nextDevice = 1;

  const account = (login) => hub.accounts.find((a) => a.username === login || a.email === login);
  const deviceOf = (req) => {
    const m = /^Bearer (.+)$/.exec(req.headers.authorization ?? '');
    return m ? hub.devices.get(m[1]) : undefined;
  };
  const baseURL = (d) => `https://${d.basename}.${d.username}.hub.test`;
  const mainOf = (username) => [...hub.devices.values()].find((d) => d.username === username && d.main);
  const info = (d) => ({
    username: d.username,
    email: account(d.username)?.email ?? '',
    deviceId: d.deviceId,
    basename: d.basename,
    main: d.main,
    baseURL: baseURL(d),
    mainURL: mainOf(d.username) ? baseURL(mainOf(d.username)) : '',
    online: hub.tunnels.has(d.key),
    hubURL: 'https://not-this-one.test',
  });
  const mailbox = (username) => {
    if (!hub.mail.has(username)) hub.mail.set(username, { messages: [], sent: [], settings: { takeMail: true }, files: new Map() });
    return hub.mail.get(username);
  };

  // Adds a device directly (a base that signed in earlier); returns its key.
  hub.addDevice = ({ username, basename, main = false }) => {
    const key = `dev-${randomBytes(12).toString('hex')}`;
    hub.devices.set(key, { key, deviceId: nextDevice++, username, basename, main });
    const a = account(username);
    if (a && !a.bases.includes(basename)) a.bases.push(basename);
    return key;
  };

  const routes = async (req, res, body) => {
    const url = new URL(req.url, 'http://hub');
    const path = url.pathname;
    const json = (status, value) => {
      res.writeHead(status, { 'Content-Type': 'application/json' });
      res.end(JSON.stringify(value));
    };
    if (req.method === 'POST' && path === '/api/v1/devices') {
      const b = JSON.parse(body || '{}');
      const a = account(b.login);
      if (!a || a.password !== b.password) return json(401, { message: 'wrong username or password' });
      if (!b.basename) return json(200, { username: a.username, taken: a.bases });
      if (!namePattern.test(b.basename)) return json(422, { message: 'a base name is 1 to 30 lowercase letters and digits', taken: a.bases });
      if (a.bases.includes(b.basename) || hub.refuseNames.has(b.basename)) {
        return json(409, { message: `the base name ${b.basename} is taken`, taken: a.bases });
      }
      const main = !mainOf(a.username);
      const key = hub.addDevice({ username: a.username, basename: b.basename, main });
      const d = hub.devices.get(key);
      return json(201, { key, deviceId: d.deviceId, username: a.username, basename: d.basename, main, baseURL: baseURL(d), mainURL: baseURL(mainOf(a.username)) });
    }
    const d = deviceOf(req);
    if (path.startsWith('/api/v1/') && !d) return json(401, { message: 'unknown device key' });
    if (req.method === 'POST' && path === '/api/v1/verify') {
      const b = JSON.parse(body || '{}');
      const a = account(b.login);
      if (!a || a.password !== b.password || a.username !== d.username) return json(401, { message: 'wrong username or password' });
      return json(200, { username: a.username });
    }
    if (req.method === 'GET' && path === '/api/v1/me') return json(200, info(d));
    if (req.method === 'PUT' && path === '/api/v1/me/basename') {
      const b = JSON.parse(body || '{}');
      if (!namePattern.test(b.basename ?? '')) return json(422, { message: 'a base name is 1 to 30 lowercase letters and digits' });
      const a = account(d.username);
      a.bases = a.bases.map((n) => (n === d.basename ? b.basename : n));
      d.basename = b.basename;
      return json(200, info(d));
    }
    if (req.method === 'POST' && path === '/api/v1/me/main') {
      for (const o of hub.devices.values()) if (o.username === d.username) o.main = false;
      d.main = true;
      return json(200, info(d));
    }
    if (req.method === 'GET' && path === '/api/v1/me/bases') {
      const bases = [...hub.devices.values()]
        .filter((o) => o.username === d.username)
        .map((o) => ({ name: o.basename, main: o.main, online: hub.tunnels.has(o.key), self: o === d, baseURL: baseURL(o), extra: 'dropped' }));
      return json(200, { bases });
    }
    if (req.method === 'POST' && path === '/api/v1/me/messages') {
      const b = JSON.parse(body || '{}');
      const target = [...hub.devices.values()].find((o) => o.username === d.username && o.basename === b.to);
      if (!target) return json(404, { message: `no base ${b.to} in this account` });
      if (!hub.tunnels.has(target.key)) return json(409, { message: `base ${b.to} is not connected` });
      const a = await hub.request(target.key, {
        method: 'POST',
        path: '/v1/hub/relay/message',
        headers: { 'X-Qorv-Relay': '1', 'Content-Type': 'application/json' },
        body: JSON.stringify({ fromBase: d.basename, fromAgent: b.from, body: b.body, files: b.files ?? [] }),
      });
      if (a.status !== 202) return json(a.status, { message: a.json()?.message ?? `base ${b.to} answered ${a.status}` });
      return json(200, { deliveredTo: a.json().deliveredTo });
    }
    if (path.startsWith('/api/v1/me/mail') || path.startsWith('/api/v1/me/sent')) return mailRoutes(req, res, d, path, url, body, json);
    json(404, { message: 'not found' });
  };

  const mailRoutes = (req, res, d, path, url, body, json) => {
    const box = mailbox(d.username);
    const address = `${d.username}-${d.basename}@mail.hub.test`;
    if (req.method === 'GET' && path === '/api/v1/me/mail') {
      const folder = url.searchParams.get('folder') ?? '';
      let list = box.messages.filter((m) => (folder === 'spam' ? m.message.spam : folder === 'all' ? true : folder === 'unread' ? !m.message.read : !m.message.spam));
      const before = Number(url.searchParams.get('before') ?? 0);
      if (before > 0) list = list.filter((m) => m.message.id < before);
      return json(200, { address, query: url.search, messages: list.map((m) => m.message) });
    }
    if (req.method === 'GET' && path === '/api/v1/me/sent') return json(200, { address, query: url.search, sent: box.sent });
    if (path === '/api/v1/me/mail/settings') {
      if (req.method === 'POST') box.settings.takeMail = JSON.parse(body).takeMail;
      return json(200, { address, ...box.settings, allowSend: true });
    }
    if (req.method === 'POST' && path === '/api/v1/me/mail/send') {
      const b = JSON.parse(body);
      const id = box.sent.length + 1;
      box.sent.push({ id, ...b, status: 'sent' });
      return json(200, { id, from: address, replyTo: '', to: b.to ?? [], cc: b.cc ?? [], bcc: b.bcc ?? [], subject: b.subject ?? '', left: { hour: 9, day: 99 } });
    }
    let m = /^\/api\/v1\/me\/mail\/(\d+)\/attachments\/(\d+)$/.exec(path);
    if (m && req.method === 'GET') {
      const data = box.files.get(`${m[1]}/${m[2]}`);
      if (!data) return json(404, { message: 'no such file' });
      res.writeHead(200, { 'Content-Type': 'application/octet-stream' });
      return res.end(data);
    }
    m = /^\/api\/v1\/me\/mail\/(\d+)(\/read)?$/.exec(path);
    if (m) {
      const mail = box.messages.find((x) => x.message.id === Number(m[1]));
      if (!mail) return json(404, { message: `no message ${m[1]}` });
      if (req.method === 'GET' && !m[2]) return json(200, mail);
      if (req.method === 'POST' && m[2]) {
        const b = JSON.parse(body);
        mail.message.read = b.read;
        if ('spam' in b) mail.message.spam = b.spam;
        return json(200, { ok: true });
      }
      if (req.method === 'DELETE' && !m[2]) {
        box.messages = box.messages.filter((x) => x !== mail);
        return json(200, { ok: true });
      }
    }
    json(404, { message: 'not found' });
  };

  // Puts a received mail into an account's mailbox; files: [{ name, contentType, data: Buffer, size? }].
  hub.addMail = (username, mail, files = []) => {
    const box = mailbox(username);
    const id = box.messages.length + 1;
    const message = { id, envelopeFrom: 'bounce@outside.test', envelopeTo: `${username}@mail.hub.test`, from: 'Someone <someone@outside.test>', to: `${username}@mail.hub.test`, subject: 'hello', sentAt: '2026-03-04T05:06:07+09:00', receivedAt: '2026-03-03T20:06:08Z', size: 100, auth: 'pass', spam: false, read: false, ...mail.message };
    files.forEach((f, i) => box.files.set(`${id}/${i}`, f.data));
    box.messages.push({
      messageId: '<m@outside.test>', cc: '', replyTo: '', text: 'hi', hasHTML: false, truncated: false, ...mail, message,
      attachments: files.map((f) => ({ name: f.name, contentType: f.contentType ?? 'application/octet-stream', size: f.size ?? f.data.length, inline: false })),
    });
    return id;
  };

  const server = createServer((req, res) => {
    const chunks = [];
    req.on('data', (c) => chunks.push(c));
    req.on('end', () => {
      const body = Buffer.concat(chunks).toString('utf8');
      hub.requests.push({ method: req.method, path: req.url, auth: req.headers.authorization ?? '', body });
      routes(req, res, body).catch((e) => {
        res.writeHead(500, { 'Content-Type': 'application/json' });
        res.end(JSON.stringify({ message: String(e?.message ?? e) }));
      });
    });
  });

  // The tunnel: a WebSocket whose binary messages carry the yamux session.
  const wss = new WebSocketServer({ noServer: true });
  hub.tunnelRefusal = null; // { code, reason }: close every new tunnel at once with it
  // A hostile hub: new tunnels get no yamux session of the hub's; the test speaks raw frames
  // on t.ws and finds what the base sent in t.received (one Buffer per message).
  hub.rawTunnels = false;
  server.on('upgrade', (req, socket, head) => {
    const url = new URL(req.url, 'http://hub');
    const m = /^Bearer (.+)$/.exec(req.headers.authorization ?? '');
    const d = m && hub.devices.get(m[1]);
    hub.tunnelAttempts.push({ key: m?.[1] ?? '', at: Date.now(), marker: req.headers['x-qorv-tunnel'] });
    if (url.pathname !== '/api/v1/tunnel' || !d) {
      socket.end('HTTP/1.1 401 Unauthorized\r\nContent-Length: 0\r\nConnection: close\r\n\r\n');
      return;
    }
    wss.handleUpgrade(req, socket, head, (ws) => {
      if (hub.tunnelRefusal) {
        ws.close(hub.tunnelRefusal.code, hub.tunnelRefusal.reason);
        return;
      }
      if (hub.rawTunnels) {
        const t = { key: d.key, ws, raw: true, received: [] };
        ws.on('message', (data) => t.received.push(Buffer.from(data)));
        ws.on('close', () => {
          if (hub.tunnels.get(d.key) === t) hub.tunnels.delete(d.key);
        });
        hub.tunnels.set(d.key, t);
        for (const w of waiters.splice(0)) w();
        return;
      }
      const session = new yamux.Client({ enableKeepAlive: false, logger: () => {} });
      const t = { key: d.key, ws, session, streams: 0 };
      session.on('data', (frame) => {
        if (ws.readyState === ws.OPEN) ws.send(frame);
      });
      session.on('error', () => {});
      ws.on('message', (data) => session.write(data));
      ws.on('close', () => {
        if (hub.tunnels.get(d.key) === t) hub.tunnels.delete(d.key);
        session.close();
      });
      hub.tunnels.set(d.key, t);
      for (const w of waiters.splice(0)) w();
    });
  });
  const waiters = [];

  // Waits until the device's tunnel is up (or timeoutMs passes).
  hub.waitTunnel = async (key, timeoutMs = 20_000) => {
    const deadline = Date.now() + timeoutMs;
    while (!hub.tunnels.has(key)) {
      if (Date.now() > deadline) throw new Error('the base did not open its tunnel in time');
      await new Promise((r) => {
        waiters.push(r);
        setTimeout(r, 200);
      });
    }
    return hub.tunnels.get(key);
  };
  hub.closeTunnel = (key, code, reason) => hub.tunnels.get(key)?.ws.close(code, reason);
  hub.dropTunnel = (key) => hub.tunnels.get(key)?.ws.terminate();

  // One HTTP/1.1 request on a new stream of the device's tunnel, with the hub's headers unless
  // given otherwise: { status, headers, body (Buffer), text(), json() }.
  hub.request = (key, { method = 'GET', path = '/', headers = {}, body = '', user } = {}) => {
    const t = hub.tunnels.get(key);
    if (!t) return Promise.reject(new Error('no tunnel'));
    const d = hub.devices.get(key);
    const h = {
      Host: `${d.basename}.${d.username}.hub.test`,
      'X-Qorv-User': user ?? d.username,
      'X-Forwarded-Proto': 'https',
      'Content-Length': String(Buffer.byteLength(body)),
      ...headers,
    };
    for (const k of Object.keys(h)) if (h[k] === undefined || h[k] === null) delete h[k];
    const stream = t.session.open();
    t.streams++;
    const head = `${method} ${path} HTTP/1.1\r\n` + Object.entries(h).map(([k, v]) => `${k}: ${v}\r\n`).join('') + '\r\n';
    stream.write(Buffer.concat([Buffer.from(head), Buffer.from(body)]));
    return readAnswer(stream).finally(() => stream.close());
  };

  // Many requests on one stream, one after the other (a kept-alive connection).
  hub.openStream = (key) => {
    const t = hub.tunnels.get(key);
    const stream = t.session.open();
    const reader = answerReader(stream);
    return {
      stream,
      async get(path, headers = {}) {
        const d = hub.devices.get(key);
        const h = { Host: `${d.basename}.hub.test`, 'X-Qorv-User': d.username, ...headers };
        stream.write(Buffer.from(`GET ${path} HTTP/1.1\r\n` + Object.entries(h).map(([k, v]) => `${k}: ${v}\r\n`).join('') + '\r\n'));
        return reader.next();
      },
      close: () => stream.close(),
    };
  };

  await new Promise((r) => server.listen(0, '127.0.0.1', r));
  hub.url = `http://127.0.0.1:${server.address().port}`;
  hub.close = async () => {
    for (const t of hub.tunnels.values()) t.ws.terminate();
    wss.close();
    server.closeAllConnections?.();
    await new Promise((r) => server.close(r));
  };
  return hub;
}

function answerReader(stream) {
  let buf = Buffer.alloc(0);
  let wake = null;
  let ended = false;
  stream.on('data', (c) => {
    buf = Buffer.concat([buf, c]);
    wake?.();
  });
  stream.on('error', () => {
    ended = true;
    wake?.();
  });
  const more = () =>
    new Promise((r, j) => {
      if (ended) return j(new Error('the stream ended'));
      wake = () => {
        wake = null;
        r();
      };
    });
  const take = async (n) => {
    while (buf.length < n) await more();
    const out = buf.subarray(0, n);
    buf = buf.subarray(n);
    return out;
  };
  const line = async () => {
    for (;;) {
      const i = buf.indexOf('\r\n');
      if (i >= 0) {
        const l = buf.subarray(0, i).toString('latin1');
        buf = buf.subarray(i + 2);
        return l;
      }
      await more();
    }
  };
  return {
    async next(sink) {
      const status = Number((await line()).split(' ')[1]);
      const headers = {};
      for (let l; (l = await line()) !== '';) {
        const i = l.indexOf(':');
        headers[l.slice(0, i).toLowerCase()] = l.slice(i + 1).trim();
      }
      const parts = [];
      let size = 0;
      const keep = (b) => (sink ? sink(b) : parts.push(b), (size += b.length));
      if (headers['transfer-encoding'] === 'chunked') {
        for (;;) {
          const n = parseInt(await line(), 16);
          if (n === 0) {
            await line();
            break;
          }
          keep(await take(n));
          await take(2);
        }
      } else {
        let left = Number(headers['content-length'] ?? 0);
        while (left > 0) {
          if (buf.length === 0) await more();
          const k = Math.min(left, buf.length);
          keep(await take(k));
          left -= k;
        }
      }
      const body = Buffer.concat(parts);
      return { status, headers, size, body, text: () => body.toString('utf8'), json: () => { try { return JSON.parse(body.toString('utf8')); } catch { return undefined; } } };
    },
  };
}

function readAnswer(stream) {
  return answerReader(stream).next();
}

export { answerReader };
