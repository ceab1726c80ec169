// The Google connectors against the test Google, with no runner: signing in (desktop and web
// clients), the token file, grants, the bots' Gmail and Drive tools through qorv-base mcp, and
// the operator's approval of outgoing mail.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, readFileSync, statSync, writeFileSync, mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { freePort, makeHome, program, run, startBase } from './lib/harness.mjs';
import { send } from './lib/request.mjs';
import { connect } from '../mcp-client/client.mjs';
import { startGoogle } from '../fakes/google/google.mjs';

const clientJSON = (g, form = 'installed') =>
  JSON.stringify({ [form]: { client_id: g.clientId, client_secret: g.clientSecret, redirect_uris: ['http://localhost'] } });

// A base whose Google is the test Google; config, when given, is written to config.json first.
async function googleBase(t, { config, client = 'installed', env = {} } = {}) {
  const g = await startGoogle();
  t.after(g.close);
  const home = makeHome();
  const clientFile = join(home.dir, 'client.json');
  if (client) writeFileSync(clientFile, typeof client === 'string' && client.startsWith('{') ? client : clientJSON(g, client));
  Object.assign(home.env, g.env, { QORV_BASE_GOOGLE_CLIENT: clientFile }, env);
  if (config) {
    const port = config.port;
    delete config.port;
    writeFileSync(join(home.base, 'config.json'), JSON.stringify(config));
    const base = await startBase(home, { t, port });
    return { g, home, base, clientFile };
  }
  const base = await startBase(home, { t });
  return { g, home, base, clientFile };
}

const tokenFile = (home) => join(home.base, 'db', 'google-token.json');
const cli = (home, ...args) => run('qorv-base', args, { home });
const sock = (home, method, path, body) =>
  send({ socket: home.socket, method, path, body: body === undefined ? undefined : JSON.stringify(body) });
const page = (base, method, path, headers = {}) => send({ url: base.url, method, path, headers });

// Follows the consent page back to wherever Google sends the browser; gives that answer.
async function consent(authUrl) {
  const r = await fetch(authUrl, { redirect: 'manual' });
  assert.equal(r.status, 302);
  const back = r.headers.get('location');
  const done = await fetch(back, { redirect: 'manual' });
  return { back: new URL(back), status: done.status, text: await done.text() };
}

async function connectDesktop(home, name) {
  const r = await cli(home, 'connector', 'add', name);
  assert.equal(r.status, 0, r.stderr);
  const m = /^Open this URL to connect (\w+):\n(\S+)\n$/.exec(r.stdout);
  assert.ok(m, r.stdout);
  assert.equal(m[1], name);
  return { authUrl: new URL(m[2]), done: await consent(m[2]) };
}

async function toolServer(t, home, agent = 'core') {
  const s = await connect({ command: program('qorv-base'), args: ['mcp'], env: { ...home.env, QORV_BASE_CREW: 'main', QORV_BASE_AGENT: agent } });
  t.after(() => s.client.close());
  return async (name, args = {}) => {
    const r = await s.client.callTool({ name, arguments: args });
    return { text: r.content[0].text, isError: !!r.isError };
  };
}

test('a desktop sign-in writes the token file; remove and re-add need no new consent', async (t) => {
  const { g, home } = await googleBase(t);
  const { authUrl, done } = await connectDesktop(home, 'gmail');
  const q = authUrl.searchParams;
  assert.equal(q.get('access_type'), 'offline');
  assert.equal(q.get('prompt'), 'consent');
  assert.equal(q.get('code_challenge_method'), 'S256');
  assert.match(q.get('state'), /^[0-9a-f]{64}$/);
  assert.equal(q.get('scope').split(' ').length, 3);
  assert.match(authUrl.search, /scope=https%3A%2F%2Fwww.googleapis.com%2Fauth%2Fgmail.readonly\+/, 'blanks as +');
  assert.deepEqual([...q.keys()], [...q.keys()].sort(), 'keys in order');
  assert.match(done.back.href, /^http:\/\/127\.0\.0\.1:\d+\/oauth\/google\/callback\?/);
  assert.equal(done.status, 200);
  assert.match(done.text, /<p>gmail is connected<\/p><p>You can return to qorv-base.<\/p>/);
  assert.match(done.text, /<meta http-equiv="refresh" content="1;url=http:\/\/127\.0\.0\.1:\d+\/">/);
  // The loopback listener ends once it has answered.
  await assert.rejects(fetch(done.back.origin + '/oauth/google/callback'));

  const file = tokenFile(home);
  assert.equal(statSync(file).mode & 0o777, 0o600);
  assert.equal(statSync(join(home.base, 'db')).mode & 0o077, 0);
  const text = readFileSync(file, 'utf8');
  assert.match(text, /^\{\n  "accessToken": "at-/);
  assert.deepEqual(Object.keys(JSON.parse(text)), ['accessToken', 'refreshToken', 'expiry', 'scope', 'connectors']);
  assert.ok(text.endsWith('}\n'));
  assert.deepEqual(JSON.parse(text).connectors, ['gmail']);
  assert.equal((await cli(home, 'connector', 'list')).stdout.split('\n').slice(0, 2).join('\n'), 'gmail\tconnected\ngdrive\tnot connected');

  // gdrive asks for all four scopes; once granted, removing and adding it again asks nothing.
  const drive = await connectDesktop(home, 'gdrive');
  assert.equal(drive.authUrl.searchParams.get('scope').split(' ').length, 4);
  assert.deepEqual(JSON.parse(readFileSync(file, 'utf8')).connectors, ['gmail', 'gdrive']);
  assert.equal((await cli(home, 'connector', 'remove', 'gdrive')).stdout, 'gdrive removed\n');
  assert.deepEqual(JSON.parse(readFileSync(file, 'utf8')).connectors, ['gmail']);
  const consents = g.log.filter((l) => l.path === '/o/oauth2/v2/auth').length;
  assert.equal((await cli(home, 'connector', 'add', 'gdrive')).stdout, 'gdrive connected\n');
  assert.equal(g.log.filter((l) => l.path === '/o/oauth2/v2/auth').length, consents);
  await cli(home, 'connector', 'remove', 'gdrive');
  await cli(home, 'connector', 'remove', 'gmail');
  assert.ok(!existsSync(file), 'the last removal deletes the file');

  // A denial shows Google's code and leaves the sign-in pending; a second use of a state fails.
  g.deny = 'access_denied';
  const denied = await connectDesktop(home, 'gmail');
  assert.match(denied.done.text, /<p>Google did not connect<\/p><p>access_denied<\/p>/);
  const other = await fetch(new URL('/elsewhere', denied.done.back.origin).href).catch(() => null);
  assert.equal(other, null, 'the listener closed after the denial');
});

test('the loopback listener answers 404 elsewhere and stays open', async (t) => {
  const { home } = await googleBase(t);
  const r = await cli(home, 'connector', 'add', 'gmail');
  const auth = new URL(/\n(\S+)\n$/.exec(r.stdout)[1]);
  const redirect = new URL(auth.searchParams.get('redirect_uri'));
  const miss = await fetch(new URL('/other', redirect).href);
  assert.equal(miss.status, 404);
  assert.equal(await miss.text(), '404 page not found\n');
  const stale = await fetch(`${redirect.href}?code=x&state=${'0'.repeat(64)}`);
  assert.match(await stale.text(), /<p>Google did not connect<\/p><p>unknown oauth state<\/p>/);
});

test('client files: each bad form is named, and no token file is written', async (t) => {
  const { g, home, clientFile } = await googleBase(t, { client: '{"web":{"client_id":"a"},"installed":{"client_id":"b"}}' });
  const bad = await cli(home, 'connector', 'add', 'gmail');
  assert.equal(bad.stderr, `qorv-base: ${clientFile}: client file has both installed and web\n`);
  writeFileSync(clientFile, 'not json');
  assert.match((await cli(home, 'connector', 'add', 'gmail')).stderr, new RegExp(`^qorv-base: ${clientFile}: invalid character`));
  writeFileSync(clientFile, JSON.stringify({ clientId: 'wrong', clientSecret: 'x' }));
  const { done } = await connectDesktop(home, 'gmail');
  assert.match(done.text, /Google did not connect<\/p><p>google token: \{&#34;error&#34;:&#34;invalid_client&#34;\}/);
  assert.ok(!existsSync(tokenFile(home)));
  // The environment's client replaces the file, which is not read at all.
  const env = await googleBase(t, { client: null, env: { QORV_BASE_GOOGLE_CLIENT_ID: g.clientId, QORV_BASE_GOOGLE_CLIENT_SECRET: g.clientSecret } });
  assert.equal((await sock(env.home, 'POST', '/v1/connectors/gmail')).json.mode, 'desktop');
  const none = await googleBase(t, { client: null });
  const missing = await sock(none.home, 'POST', '/v1/connectors/gmail');
  assert.deepEqual(missing.json, { message: `google OAuth client is not configured: put a client JSON file at ${none.clientFile}` });
});

test('a token file that is not JSON is reported and never replaced', async (t) => {
  const { home } = await googleBase(t);
  mkdirSync(join(home.base, 'db'), { recursive: true });
  writeFileSync(tokenFile(home), '{broken');
  const list = await sock(home, 'GET', '/v1/connectors');
  assert.deepEqual(list.json.slice(0, 2), [{ name: 'gmail', connected: false }, { name: 'gdrive', connected: false }]);
  for (const [method, path] of [['POST', '/v1/connectors/gmail'], ['DELETE', '/v1/connectors/gmail']]) {
    const r = await sock(home, method, path);
    assert.equal(r.status, 400, path);
    assert.match(r.json.message, /^read google token: /);
  }
  await cli(home, 'connector', 'grant', 'main', 'core', 'gmail');
  const call = await sock(home, 'POST', '/v1/crews/main/agents/core/gmail/labels');
  assert.deepEqual([call.status, call.json], [409, { message: 'connector gmail is not connected' }]);
  assert.equal(readFileSync(tokenFile(home), 'utf8'), '{broken');
});

test('a web client comes back to the base, with and without a session', async (t) => {
  const port = await freePort();
  const url = `http://127.0.0.1:${port}`;
  const { g, home } = await googleBase(t, { client: 'web', config: { port, publicURL: url, google: { clientType: 'web' } } });
  const r = await sock(home, 'POST', '/v1/connectors/gmail');
  assert.equal(r.json.mode, 'web');
  const auth = new URL(r.json.authUrl);
  assert.equal(auth.searchParams.get('redirect_uri'), `${url}/oauth/google/callback`);
  const done = await consent(auth.href);
  assert.match(done.text, /<h1>gmail is connected<\/h1>/);
  assert.match(done.text, /<meta http-equiv="refresh" content="1;url=\/settings\/connectors">/);
  assert.match(done.text, /<a class="button" href="\/settings\/connectors">Back to qorv-base<\/a>/);
  const denied = await fetch(`${url}/oauth/google/callback?error=%3Cb%3Eno%3C%2Fb%3E`);
  const text = await denied.text();
  assert.match(text, /<h1>Google did not connect<\/h1>\n<p class="error">&lt;b&gt;no&lt;\/b&gt;<\/p>/);
  assert.equal(denied.headers.get('cache-control'), 'no-store');
  const again = await fetch(`${url}/oauth/google/callback?code=c&state=${auth.searchParams.get('state')}`);
  assert.match(await again.text(), /unknown oauth state/);
  assert.equal(g.log.filter((l) => l.path === '/token').length, 1);
});

test('a web client behind a login: a browser without a session is told to close the tab', async (t) => {
  const hash = '$2b$04$jSlW3W5EAHSB5bhxSjU4AOur4vnDtg7gWRpgTurKy/.SeQXSgqSnC';
  const port = await freePort();
  const url = `http://127.0.0.1:${port}`;
  const { home } = await googleBase(t, {
    client: 'web',
    config: { port, publicURL: url, username: 'ops', passwordHash: hash, google: { clientType: 'web' } },
  });
  const r = await sock(home, 'POST', '/v1/connectors/gmail');
  const done = await consent(r.json.authUrl);
  assert.match(done.text, /<h1>gmail is connected<\/h1>/);
  assert.match(done.text, /You can close this tab and go back to Quorvel\./);
  assert.doesNotMatch(done.text, /http-equiv="refresh"|Back to qorv-base/);
  const denied = await (await fetch(`${url}/oauth/google/callback?error=access_denied`)).text();
  assert.match(denied, /Close this tab and try again from Quorvel\./);
});

test('bots read mail and send it only through the operator', async (t) => {
  const { g, home, base } = await googleBase(t);
  await connectDesktop(home, 'gmail');
  const tool = await toolServer(t, home);
  const refused = await tool('qorv_base_gmail_search', { query: '' });
  assert.ok(refused.isError);
  assert.match(refused.text, /agent "core" is not granted gmail/);
  assert.equal((await cli(home, 'connector', 'grant', 'main', 'core', 'gmail')).status, 0);

  const search = JSON.parse((await tool('qorv_base_gmail_search', { query: '' })).text);
  assert.deepEqual(search.threads.map((x) => x.id), ['t1', 't2', 't3']);
  assert.ok(g.log.some((l) => l.path === '/gmail/v1/users/me/threads' && l.query === '?maxResults=10&q='));
  const thread = JSON.parse((await tool('qorv_base_gmail_read_thread', { id: 't1' })).text);
  assert.deepEqual(thread, {
    id: 't1',
    messages: [
      { id: 'm1', from: 'Ana <ana@example.com>', to: 'me@example.com', subject: 'Both', body: 'plain text' },
      { id: 'm2', from: 'Ana <ana@example.com>', to: 'me@example.com', subject: 'HTML', body: '<b>only html</b>' },
    ],
  });
  assert.equal(JSON.parse((await tool('qorv_base_gmail_read_message', { id: 'm3' })).text).body, 'latin1 snippet');
  const long = JSON.parse((await tool('qorv_base_gmail_read_message', { id: 'm4' })).text).body;
  assert.equal(Buffer.byteLength(long), 100000 + Buffer.byteLength('…'));
  assert.deepEqual(JSON.parse((await tool('qorv_base_gmail_labels')).text).labels, [{ id: 'INBOX', name: 'INBOX' }, { id: 'Label_1', name: 'Work' }]);
  const missing = await sock(home, 'POST', '/v1/crews/main/agents/core/gmail/message', { id: 'nope' });
  assert.equal(missing.status, 404);
  assert.match(missing.json.message, /^google 404: /);

  const draft = await sock(home, 'POST', '/v1/crews/main/agents/core/gmail/draft', { to: 'x@example.com', subject: 'S', body: 'B' });
  assert.equal(draft.status, 201);
  assert.equal(g.drafts[0].raw, 'To: x@example.com\r\nSubject: S\r\nContent-Type: text/plain; charset=utf-8\r\n\r\nB');

  // Refused mail reaches neither Google nor the queue.
  const before = g.log.length;
  for (const [body, message] of [
    [{ to: 'nobody', subject: 's', body: 'b' }, 'recipient "nobody" is not an email address'],
    [{ to: 'a@b', subject: '', body: 'b' }, 'subject is empty'],
    [{ to: 'a@b', subject: 's', body: ' ' }, 'message body is empty'],
    [{ to: 'a@b', subject: 's', body: 'b', bcc: 'x' }, 'invalid JSON'],
  ]) {
    const r = await sock(home, 'POST', '/v1/crews/main/agents/core/gmail/send', body);
    assert.deepEqual([r.status, r.json], [400, { message }]);
  }
  assert.equal(g.log.length, before);
  assert.deepEqual((await sock(home, 'GET', '/v1/outbound')).json, []);

  const queued = await sock(home, 'POST', '/v1/crews/main/agents/core/gmail/send', { to: 'a@b.example\nBcc: evil@x', subject: 'Hi', body: 'Hello' });
  assert.equal(queued.status, 202);
  assert.deepEqual(queued.json, { id: 'mail-1', status: 'pending', message: 'queued for the operator' });
  const viaTool = await tool('qorv_base_gmail_send', { to: 'c@d.example', subject: 'Two', body: 'Second' });
  assert.ok(!viaTool.isError, viaTool.text);
  assert.equal(g.sent.length, 0);

  // The bots' own socket cannot approve or reject.
  for (const verb of ['approve', 'reject']) {
    const r = await sock(home, 'POST', `/v1/outbound/mail-1/${verb}`);
    assert.deepEqual([r.status, r.json], [403, { message: 'only the operator page approves or rejects outgoing mail' }]);
  }
  assert.equal((await sock(home, 'GET', '/v1/outbound')).json[0].status, 'pending');

  // A failed send goes back to pending; the next approval sends it once.
  g.fail.set('POST /gmail/v1/users/me/messages/send', { status: 500, body: '{"error":"backend"}' });
  const failed = await page(base, 'POST', '/v1/outbound/mail-1/approve');
  assert.deepEqual([failed.status, failed.json], [400, { message: 'google 500: {"error":"backend"}' }]);
  assert.equal((await sock(home, 'GET', '/v1/outbound')).json[0].status, 'pending');
  const sent = await page(base, 'POST', '/v1/outbound/mail-1/approve');
  assert.equal(sent.status, 200, sent.text);
  assert.equal(sent.json.status, 'sent');
  assert.match(sent.json.gmailId, /^sent-/);
  assert.equal(g.sent.length, 1);
  assert.equal(g.sent[0].raw, 'To: a@b.example Bcc: evil@x\r\nSubject: Hi\r\nContent-Type: text/plain; charset=utf-8\r\n\r\nHello');
  const twice = await page(base, 'POST', '/v1/outbound/mail-1/approve');
  assert.deepEqual([twice.status, twice.json], [400, { message: 'outbound mail-1 is already sent' }]);
  const rejected = await page(base, 'POST', '/v1/outbound/mail-2/reject');
  assert.equal(rejected.json.status, 'rejected');
  assert.equal((await page(base, 'POST', '/v1/outbound/mail-9/approve')).status, 404);
  assert.deepEqual((await sock(home, 'GET', '/v1/outbound')).json.map((m) => m.status), ['sent', 'rejected']);
  assert.equal(g.sent.length, 1);
});

test('an access token near its end is refreshed, and the file keeps its connectors', async (t) => {
  const { g, home } = await googleBase(t);
  g.expiresIn = 30;
  await connectDesktop(home, 'gmail');
  await cli(home, 'connector', 'grant', 'main', 'core', 'gmail');
  const first = JSON.parse(readFileSync(tokenFile(home), 'utf8'));
  g.grantScope = '';
  const r = await sock(home, 'POST', '/v1/crews/main/agents/core/gmail/labels');
  assert.equal(r.status, 200, r.text);
  const refreshes = g.log.filter((l) => l.path === '/token' && l.body.includes('grant_type=refresh_token'));
  assert.equal(refreshes.length, 1);
  assert.equal(refreshes[0].body.split('&').map((p) => p.split('=')[0]).join(','), 'client_id,client_secret,grant_type,refresh_token');
  const after = JSON.parse(readFileSync(tokenFile(home), 'utf8'));
  assert.notEqual(after.accessToken, first.accessToken);
  assert.equal(after.refreshToken, first.refreshToken);
  assert.equal(after.scope, first.scope, 'an answer without scope keeps the stored one');
  assert.deepEqual(after.connectors, ['gmail']);
});

test('bots use Drive: reads by type, searches, creates and updates', async (t) => {
  const { g, home } = await googleBase(t);
  await connectDesktop(home, 'gdrive');
  await cli(home, 'connector', 'grant', 'main', 'core', 'gdrive');
  const tool = await toolServer(t, home);
  const read = async (id) => JSON.parse((await tool('qorv_base_drive_read', { id })).text);
  assert.deepEqual(await read('doc'), { id: 'doc', name: 'Plan', mimeType: 'application/vnd.google-apps.document', content: '# Plan\n' });
  assert.deepEqual(await read('doc2'), {
    id: 'doc2', name: 'Old', mimeType: 'application/vnd.google-apps.document', content: 'Old plain\n', note: 'Google did not export markdown; this is plain text.',
  });
  assert.equal((await read('sheet')).content, 'a,b\n1,2\n');
  assert.equal((await read('txt')).content, 'hello notes');
  assert.equal((await read('json')).content, '{"a":1}');
  assert.equal((await read('big')).content, 'x'.repeat(100000) + '…');
  for (const id of ['png', 'slides']) {
    const body = await read(id);
    assert.equal(body.content, undefined);
    assert.equal(body.note, 'This file is not text, so its bytes were not downloaded.');
  }
  assert.ok(!g.log.some((l) => l.path === '/drive/v3/files/png' && l.query === '?alt=media'));

  const found = JSON.parse((await tool('qorv_base_drive_search', { query: "Bud'get" })).text);
  assert.deepEqual(found, { files: [] });
  const q = new URLSearchParams(g.log.findLast((l) => l.path === '/drive/v3/files').query).get('q');
  assert.equal(q, "(name contains 'Bud\\'get' or fullText contains 'Bud\\'get') and trashed = false");
  assert.equal(JSON.parse((await tool('qorv_base_drive_search', { query: 'budget' })).text).files[0].id, 'sheet');

  const made = await sock(home, 'POST', '/v1/crews/main/agents/core/drive/create', { name: ' new.md ', mimeType: '', content: 'body "q"' });
  assert.equal(made.status, 201);
  assert.deepEqual({ ...made.json, id: 'x' }, { id: 'x', name: 'new.md', mimeType: 'text/plain' });
  assert.equal(g.files[made.json.id].content, 'body "q"');
  const native = await sock(home, 'POST', '/v1/crews/main/agents/core/drive/create', { name: 'd', mimeType: 'application/vnd.google-apps.document' });
  assert.deepEqual([native.status, native.json.message], [400, 'create a normal file; Google Docs and Sheets are read by export']);
  const upd = await sock(home, 'POST', '/v1/crews/main/agents/core/drive/update', { id: 'txt', content: 'changed' });
  assert.deepEqual([upd.status, upd.json], [200, { id: 'txt', name: 'notes.txt', mimeType: 'text/plain' }]);
  assert.equal(g.files.txt.content, 'changed');
  const ro = await sock(home, 'POST', '/v1/crews/main/agents/core/drive/update', { id: 'sheet', content: 'x' });
  assert.deepEqual([ro.status, ro.json.message], [400, 'in-place update is for normal files; Docs and Sheets stay read-only']);
  const gmail = await sock(home, 'POST', '/v1/crews/main/agents/core/gmail/labels');
  assert.deepEqual([gmail.status, gmail.json], [409, { message: 'connector gmail is not connected' }]);
});

test('grants: crew-service names need no connector manager, others go to it', async (t) => {
  const { home } = await googleBase(t);
  assert.equal((await sock(home, 'POST', '/v1/crews/main/agents/core/connectors/github')).status, 204);
  const slack = await sock(home, 'POST', '/v1/crews/main/agents/core/connectors/Slack');
  assert.deepEqual([slack.status, slack.json], [400, { message: 'connector "Slack" is not gmail or gdrive' }]);
  const crew = await sock(home, 'POST', '/v1/crews/nope/agents/core/connectors/gmail');
  assert.equal(crew.status, 404);
  assert.equal((await sock(home, 'DELETE', '/v1/crews/main/agents/core/connectors/gmail')).status, 204);
});
