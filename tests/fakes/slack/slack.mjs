// A loopback stand-in for Slack and for the hub's Slack relay, on one port:
//   /api/<method>      the Web API (form POSTs, bearer tokens, ok/error/needed, 429 on request)
//   /socket/<n>        Socket Mode connections that apps.connections.open hands out
//   /files/<id>        file bytes (bearer bot token), /upload/<id> upload addresses
//   /v1/...            the relay: whoami, install, pickup (S256), unbind, and /v1/events frames
//   /relay/consent     the consent page, which sends the browser back to the base
import { createServer } from 'node:http';
import { createHash, randomBytes } from 'node:crypto';
import { WebSocketServer } from 'ws';

const readBody = (req) =>
  new Promise((resolve) => {
    const chunks = [];
    req.on('data', (c) => chunks.push(c));
    req.on('end', () => resolve(Buffer.concat(chunks)));
  });

const s256 = (v) => createHash('sha256').update(v).digest('base64url');

// startSlack() -> slack. Teams are added with slack.addTeam; everything the base sends is recorded.
export async function startSlack() {
  const slack = {
    url: '',
    teams: new Map(), // id -> team
    calls: [], // { method, auth, params }
    acks: [], // envelope ids acknowledged on Socket Mode
    closes: [], // close codes of Socket Mode connections
    relayAcks: [], // seq acknowledged on the relay
    relayCalls: [], // { method, auth, body }
    unbound: [], // teams unbound at the relay
    revoked: [], // bot tokens revoked
    uploads: new Map(), // file id -> { name, data }
    completed: [], // files.completeUploadExternal params
    limits: new Map(), // method -> { times, retryAfter }
    failures: new Map(), // method -> [{ error, needed }]
    relayKeys: new Set(['relay-key']),
    relayOthers: 0,
    sockets: new Set(),
    relaySockets: new Set(),
    redirectDownloads: '', // when set, file bytes answer 302 to this address
  };
  let nextConn = 1, nextEnvelope = 1, nextSeq = 1, nextFile = 1, nextTs = 1700000000;
  const installs = new Map(); // id -> { challenge, ret }
  const codes = new Map(); // code -> { challenge, team }

  // addTeam({ id, name, domain }) -> team with its tokens, channels, users and files.
  slack.addTeam = ({ id, name, domain = name.toLowerCase(), botUser = 'UBOT' + id, botId = 'BBOT' + id } = {}) => {
    const team = {
      id, name, domain, botUser, botId,
      botToken: `xoxb-${id}-${randomBytes(6).toString('hex')}`,
      appToken: `xapp-${id}-${randomBytes(6).toString('hex')}`,
      channels: new Map(),
      users: new Map([['U1', { name: 'dana', profile: { display_name: 'Dana', real_name: 'Dana Lee' } }]]),
      files: new Map(),
      viaRelay: false,
    };
    slack.teams.set(id, team);
    return team;
  };
  // addChannel(team, { id, name, private, member }) -> channel with its messages (newest last).
  slack.addChannel = (team, { id, name, isPrivate = false, member = true, topic = '' }) => {
    const ch = { id, name, is_private: isPrivate, is_member: member, num_members: 3, topic: { value: topic }, messages: [], reactions: [], canJoin: true };
    team.channels.set(id, ch);
    return ch;
  };
  slack.addFile = (team, { name, mimetype = 'text/plain', data, mode = 'hosted', size, contentType }) => {
    const id = 'F' + String(1000000 + nextFile++);
    const bytes = Buffer.from(data);
    team.files.set(id, { id, name, title: name, mimetype, mode, data: bytes, size: size ?? bytes.length, contentType });
    return id;
  };
  slack.rateLimit = (method, times, retryAfter = '1') => slack.limits.set(method, { times, retryAfter });
  slack.fail = (method, error, needed = '') => {
    if (!slack.failures.has(method)) slack.failures.set(method, []);
    slack.failures.get(method).push({ error, needed });
  };
  slack.callsOf = (method) => slack.calls.filter((c) => c.method === method);

  const teamOfBot = (auth) => [...slack.teams.values()].find((t) => auth === `Bearer ${t.botToken}`);
  const teamOfApp = (auth) => [...slack.teams.values()].find((t) => auth === `Bearer ${t.appToken}`);
  const newTs = () => `${nextTs++}.000100`;

  const api = async (method, params, auth, res) => {
    const send = (status, value, headers = {}) => {
      res.writeHead(status, { 'content-type': 'application/json', ...headers });
      res.end(JSON.stringify(value));
    };
    const ok = (value = {}) => send(200, { ok: true, ...value });
    const no = (error, extra = {}) => send(200, { ok: false, error, ...extra });
    slack.calls.push({ method, auth, params });
    const limit = slack.limits.get(method);
    if (limit && limit.times > 0) {
      limit.times--;
      return send(429, { ok: false, error: 'ratelimited' }, limit.retryAfter === null ? {} : { 'retry-after': limit.retryAfter });
    }
    const failing = slack.failures.get(method);
    if (failing?.length) {
      const f = failing.shift();
      return no(f.error, f.needed ? { needed: f.needed } : {});
    }
    if (method === 'apps.connections.open') {
      if (!teamOfApp(auth)) return no('invalid_auth');
      const id = nextConn++;
      const team = teamOfApp(auth);
      team.nextSocket = id;
      return ok({ url: `${slack.url.replace('http', 'ws')}/socket/${team.id}/${id}` });
    }
    const team = teamOfBot(auth);
    if (!team) return no(auth ? 'invalid_auth' : 'not_authed');
    const ch = team.channels.get(params.channel ?? params.channel_id);
    switch (method) {
      case 'auth.test':
        return ok({ url: `https://${team.domain}.slack.com/`, team: team.name, team_id: team.id, user_id: team.botUser, bot_id: team.botId });
      case 'auth.revoke':
        slack.revoked.push(team.botToken);
        return ok({ revoked: true });
      case 'conversations.list': {
        const all = [...team.channels.values()].map(({ messages, reactions, canJoin, ...c }) => c);
        const start = Number(params.cursor || 0);
        const page = all.slice(start, start + 2);
        const next = start + 2 < all.length ? String(start + 2) : '';
        return ok({ channels: page, response_metadata: { next_cursor: next } });
      }
      case 'conversations.info':
        if (!ch) return no('channel_not_found');
        return ok({ channel: { id: ch.id, name: ch.name, is_member: ch.is_member } });
      case 'conversations.join':
        if (!ch) return no('channel_not_found');
        if (!ch.canJoin) return no('missing_scope', { needed: 'channels:join' });
        ch.is_member = true;
        return ok({ channel: { id: ch.id } });
      case 'conversations.history':
        if (!ch) return no('channel_not_found');
        return ok({ messages: ch.messages.filter((m) => !m.thread_ts || m.thread_ts === m.ts).slice(-Number(params.limit)).reverse() });
      case 'conversations.replies':
        if (!ch) return no('channel_not_found');
        return ok({ messages: ch.messages.filter((m) => m.ts === params.ts || m.thread_ts === params.ts).slice(0, Number(params.limit)) });
      case 'users.info': {
        const u = team.users.get(params.user);
        return u ? ok({ user: u }) : no('user_not_found');
      }
      case 'chat.postMessage': {
        if (!ch) return no('channel_not_found');
        if (!ch.is_member) return no('not_in_channel');
        const m = { ts: newTs(), text: params.text, user: team.botUser, bot_id: team.botId, username: params.username, icon_url: params.icon_url };
        if (params.thread_ts) m.thread_ts = params.thread_ts;
        ch.messages.push(m);
        return ok({ channel: ch.id, ts: m.ts });
      }
      case 'reactions.add':
        if (!ch) return no('channel_not_found');
        if (ch.reactions.some((r) => r.ts === params.timestamp && r.name === params.name)) return no('already_reacted');
        ch.reactions.push({ ts: params.timestamp, name: params.name });
        return ok();
      case 'files.info': {
        const f = team.files.get(params.file);
        if (!f) return no('file_not_found');
        const base = slack.downloadBase ?? slack.url;
        return ok({ file: { id: f.id, name: f.name, title: f.title, mimetype: f.mimetype, size: f.size, mode: f.mode, url_private_download: `${base}/files/${f.id}` } });
      }
      case 'files.getUploadURLExternal': {
        const id = 'F' + String(2000000 + nextFile++);
        slack.uploads.set(id, { name: params.filename, length: Number(params.length), data: null });
        return ok({ upload_url: `${slack.uploadBase ?? slack.url}/upload/${id}`, file_id: id });
      }
      case 'files.completeUploadExternal': {
        if (!ch) return no('channel_not_found');
        if (!ch.is_member) return no('not_in_channel');
        const files = JSON.parse(params.files);
        for (const f of files) if (!slack.uploads.get(f.id)?.data) return no('file_not_uploaded');
        slack.completed.push(params);
        ch.messages.push({ ts: newTs(), text: params.initial_comment ?? '', user: team.botUser, files: files.map((f) => ({ id: f.id, name: f.title })) });
        return ok({ files });
      }
      default:
        return no('unknown_method');
    }
  };

  const relay = async (method, body, auth, res) => {
    const send = (status, value) => {
      res.writeHead(status, { 'content-type': 'application/json' });
      res.end(JSON.stringify(value));
    };
    slack.relayCalls.push({ method, auth, body });
    const key = /^Bearer (.+)$/.exec(auth ?? '')?.[1];
    if (!slack.relayKeys.has(key)) return send(401, { message: 'unknown install key' });
    switch (method) {
      case 'whoami':
        return send(200, { install: 'inst-1' });
      case 'install': {
        const id = randomBytes(8).toString('hex');
        installs.set(id, { challenge: body.challenge, ret: body.return });
        return send(200, { authUrl: `${slack.url}/relay/consent?id=${id}` });
      }
      case 'pickup': {
        const c = codes.get(body.code);
        if (!c) return send(400, { message: 'unknown code' });
        codes.delete(body.code);
        if (s256(body.verifier) !== c.challenge) return send(400, { message: 'the verifier does not match' });
        const team = slack.teams.get(c.team);
        team.viaRelay = true;
        return send(200, { team: c.grantTeam ?? team.id, teamName: team.name, token: team.botToken, botUser: team.botUser, botId: team.botId, domain: team.domain });
      }
      case 'unbind':
        slack.unbound.push(body.team);
        return send(200, { others: slack.relayOthers });
      default:
        return send(404, { message: 'no such relay call' });
    }
  };

  // The consent of "Add to Slack" goes to this team (and the grant may name another, to test).
  slack.consentTeam = '';
  slack.consentGrantTeam = undefined;

  const server = createServer(async (req, res) => {
    const url = new URL(req.url, 'http://slack');
    const path = url.pathname;
    const body = await readBody(req);
    if (path.startsWith('/api/') && req.method === 'POST') {
      const params = Object.fromEntries(new URLSearchParams(body.toString()));
      return api(path.slice(5), params, req.headers.authorization, res);
    }
    if (path.startsWith('/v1/') && req.method === 'POST') {
      let parsed = {};
      try { parsed = JSON.parse(body.toString() || '{}'); } catch { /* answered as the relay would */ }
      return relay(path.slice(4), parsed, req.headers.authorization, res);
    }
    if (path === '/relay/consent') {
      const inst = installs.get(url.searchParams.get('id'));
      if (!inst) { res.writeHead(404); return res.end('unknown install'); }
      installs.delete(url.searchParams.get('id'));
      const code = randomBytes(8).toString('hex');
      codes.set(code, { challenge: inst.challenge, team: slack.consentTeam, grantTeam: slack.consentGrantTeam });
      res.writeHead(302, { location: `${inst.ret}&code=${code}` });
      return res.end();
    }
    if (path.startsWith('/files/')) {
      if (slack.redirectDownloads) { res.writeHead(302, { location: slack.redirectDownloads }); return res.end(); }
      const id = path.slice(7);
      for (const t of slack.teams.values()) {
        const f = t.files.get(id);
        if (!f) continue;
        if (req.headers.authorization !== `Bearer ${t.botToken}`) { res.writeHead(403); return res.end('no'); }
        res.writeHead(200, { 'content-type': f.contentType ?? f.mimetype });
        return res.end(f.data);
      }
      res.writeHead(404);
      return res.end();
    }
    if (path.startsWith('/upload/') && req.method === 'POST') {
      const u = slack.uploads.get(path.slice(8));
      if (!u || req.headers.authorization) { res.writeHead(400); return res.end('bad upload'); }
      u.data = body;
      u.contentType = req.headers['content-type'];
      res.writeHead(200, { 'content-type': 'text/plain' });
      return res.end('OK - ' + body.length);
    }
    res.writeHead(404);
    res.end();
  });

  const wss = new WebSocketServer({ noServer: true });
  server.on('upgrade', (req, socket, head) => {
    const url = new URL(req.url, 'http://slack');
    const m = /^\/socket\/([^/]+)\/(\d+)$/.exec(url.pathname);
    if (m && slack.teams.has(m[1])) {
      return wss.handleUpgrade(req, socket, head, (ws) => {
        const conn = { ws, team: m[1] };
        slack.sockets.add(conn);
        ws.on('message', (data) => {
          try { slack.acks.push(JSON.parse(data.toString()).envelope_id); } catch { slack.acks.push(null); }
        });
        ws.on('close', (code) => { slack.closes.push(code); slack.sockets.delete(conn); });
        ws.send(JSON.stringify({ type: 'hello', num_connections: 1 }));
      });
    }
    if (url.pathname === '/v1/events') {
      const key = /^Bearer (.+)$/.exec(req.headers.authorization ?? '')?.[1];
      if (!slack.relayKeys.has(key)) {
        socket.end('HTTP/1.1 401 Unauthorized\r\nContent-Length: 0\r\n\r\n');
        return;
      }
      return wss.handleUpgrade(req, socket, head, (ws) => {
        slack.relaySockets.add(ws);
        ws.on('message', (data) => {
          try { slack.relayAcks.push(JSON.parse(data.toString()).ack); } catch { slack.relayAcks.push(null); }
        });
        ws.on('close', () => slack.relaySockets.delete(ws));
        ws.send(JSON.stringify({ seq: 5, type: 'hello', install: 'inst-1' }));
      });
    }
    socket.destroy();
  });

  // A message event as Socket Mode carries it; event_id is new unless given.
  slack.messagePayload = (team, event, eventId) => ({
    team_id: team.id,
    event_id: eventId ?? `Ev${nextEnvelope}`,
    type: 'event_callback',
    event: { type: 'message', channel: 'C0GENERAL1', user: 'U1', ts: newTs(), ...event },
  });
  // Sends an events_api envelope on every Socket Mode connection of the team; gives its id.
  slack.sendEvent = (team, payload) => {
    const id = `env-${nextEnvelope++}`;
    for (const c of slack.sockets) {
      if (c.team === team.id) c.ws.send(JSON.stringify({ envelope_id: id, type: 'events_api', accepts_response_payload: false, payload }));
    }
    return id;
  };
  slack.sendRaw = (team, text) => { for (const c of slack.sockets) if (c.team === team.id) c.ws.send(text); };
  slack.disconnect = (team) => {
    for (const c of slack.sockets) {
      if (c.team === team.id) c.ws.send(JSON.stringify({ type: 'disconnect', reason: 'refresh_requested', envelope_id: `env-${nextEnvelope++}` }));
    }
  };
  slack.connected = (team) => [...slack.sockets].filter((c) => c.team === team.id).length;
  // A relay frame; gives its seq.
  slack.relayFrame = (frame) => {
    const seq = frame.seq ?? nextSeq++ + 100;
    for (const ws of slack.relaySockets) ws.send(JSON.stringify({ seq, ...frame }));
    return seq;
  };

  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  slack.url = `http://127.0.0.1:${server.address().port}`;
  slack.apiURL = `${slack.url}/api`;
  // The relay is a hub: an origin without a path, as a hub section in config.json must be.
  slack.relayURL = slack.url;
  slack.close = () =>
    new Promise((resolve) => {
      for (const c of slack.sockets) c.ws.terminate();
      for (const ws of slack.relaySockets) ws.terminate();
      server.closeAllConnections?.();
      server.close(() => resolve());
    });
  return slack;
}
