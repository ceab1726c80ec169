// Renders a chat of many journal events in headless Chromium and times it: the first view,
// loading every earlier page back to the start, typing and scrolling with all of it held.
// The page is the built one; the base's API is answered by a stand-in that holds the journal.
// usage: node render.mjs DIST_FOLDER [EVENTS]
import { browser as launch, json, servePage } from './serve.mjs';

const dist = process.argv[2];
const total = Number(process.argv[3] ?? 5000);

const upd = (update) => ({ jsonrpc: '2.0', method: 'session/update', params: { sessionId: 's1', update } });
const events = [];
for (let i = 0; events.length < total; i++) {
  const seq = () => events.length + 1;
  const turn = `turn-${i}`;
  events.push({ sequence: seq(), payload: { jsonrpc: '2.0', method: 'vantrel/queue', params: { action: 'enqueued', turnId: turn, params: { prompt: [{ type: 'text', text: `Question ${i}: what does **module ${i}** do?` }] } } } });
  events.push({ sequence: seq(), payload: { jsonrpc: '2.0', method: 'vantrel/turn', params: { state: 'running', turnId: turn } } });
  for (let k = 0; k < 3; k++) events.push({ sequence: seq(), payload: upd({ sessionUpdate: 'agent_thought_chunk', content: { type: 'text', text: 'thinking about it ' } }) });
  events.push({ sequence: seq(), payload: upd({ sessionUpdate: 'tool_call', toolCallId: `t${i}`, title: `Read src/module${i}.js`, kind: 'read', status: 'pending' }) });
  events.push({ sequence: seq(), payload: upd({ sessionUpdate: 'tool_call_update', toolCallId: `t${i}`, status: 'completed', content: [{ type: 'content', content: { type: 'text', text: 'export function f() {}\n'.repeat(5) } }] }) });
  const words = ['It ', 'reads ', 'the ', '`config` ', 'and ', 'writes ', 'a ', 'report:\n\n', '- one\n', '- two\n', '\n| a | b |\n|---|---|\n| 1 | 2 |\n'];
  for (const w of words) events.push({ sequence: seq(), payload: upd({ sessionUpdate: 'agent_message_chunk', messageId: `m${i}`, content: { type: 'text', text: w } }) });
  events.push({ sequence: seq(), payload: { jsonrpc: '2.0', method: 'vantrel/turn', params: { state: 'completed', turnId: turn, message: '' } } });
}
events.length = total;
const lines = (list) => list.map((e) => JSON.stringify(e) + '\n').join('');

const bot = { name: 'core', role: 'core', image: 'claude', instance: 'qorv_main_core', running: true, sessionId: 's1' };
const { server, url } = await servePage(dist, (req, res, u) => {
  const p = u.pathname;
  if (p === '/v1/session') return json(res, { authenticated: true, login: false, username: 'ops', home: '/home/ops' }), true;
  if (p === '/v1/crews') return json(res, [{ name: 'main', cwd: '/w', agents: { core: bot } }]), true;
  if (p === '/v1/crews/main/agents') return json(res, { agents: [bot], vantrel: '' }), true;
  if (p === '/v1/crews/main/drafts') return json(res, {}), true;
  if (p === '/v1/crews/main/messages') return json(res, []), true;
  if (p === '/v1/crews/main/agents/core/state') return json(res, { lastSequence: total, turn: 'idle', pendingRequests: [], queue: [] }), true;
  if (p === '/v1/crews/main/agents/core/events') {
    res.writeHead(200, { 'content-type': 'application/x-ndjson' });
    const q = u.searchParams;
    if (q.get('follow')) return true; // held open
    if (q.has('before')) {
      const before = Number(q.get('before'));
      const upto = events.filter((e) => e.sequence < before);
      res.end(lines(upto.slice(-Number(q.get('limit')))));
    } else if (q.has('since')) res.end(lines(events.filter((e) => e.sequence > Number(q.get('since')))));
    else res.end(lines(events.slice(-Number(q.get('limit')))));
    return true;
  }
  return false;
});

const browser = await launch();
const page = await browser.newPage({ viewport: { width: 1280, height: 900 } });

let t0 = Date.now();
await page.goto(url + '/work/main/core');
await page.locator('.row').last().waitFor();
await page.getByText('Load earlier messages').waitFor();
const firstView = Date.now() - t0;

// Every earlier page, back to the start of the journal.
t0 = Date.now();
const conv = page.locator('.conversation');
for (let tries = 0; !(await page.getByText('This session starts here.').count()); tries++) {
  if (tries > 3000) throw new Error('the start of the session never showed');
  await conv.evaluate((el) => (el.scrollTop = 0));
  await page.waitForTimeout(20);
}
const wholeChat = Date.now() - t0;
const items = await page.locator('.row').count();

// Typing: the time from a key to the frame that shows it, with every item held.
const typing = await page.evaluate(async () => {
  const ta = document.querySelector('.composer textarea');
  ta.focus();
  const times = [];
  for (let i = 0; i < 40; i++) {
    const start = performance.now();
    const setter = Object.getOwnPropertyDescriptor(HTMLTextAreaElement.prototype, 'value').set;
    setter.call(ta, ta.value + 'x');
    ta.dispatchEvent(new Event('input', { bubbles: true }));
    await new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0)));
    times.push(performance.now() - start);
  }
  times.sort((a, b) => a - b);
  return { median: times[20], p90: times[36], max: times[39] };
});

// Scrolling from the bottom to the top in steps: the slowest frame.
const scrolling = await conv.evaluate(async (el) => {
  el.scrollTop = el.scrollHeight;
  const frames = [];
  let last = performance.now();
  const steps = 60;
  for (let i = 0; i <= steps; i++) {
    el.scrollTop = el.scrollHeight * (1 - i / steps);
    await new Promise((r) => requestAnimationFrame(r));
    const now = performance.now();
    frames.push(now - last);
    last = now;
  }
  frames.sort((a, b) => a - b);
  return { median: frames[Math.floor(frames.length / 2)], max: frames[frames.length - 1] };
});

console.log(JSON.stringify({ events: total, items, firstViewMs: firstView, wholeChatMs: wholeChat, typing, scrolling }));
await browser.close();
server.close();
