// The settings' Mailbox tab over many messages: from choosing the tab until the newest message
// shows with every message in the list, against the same messages fetched and drawn as a plain
// DOM list in the same page (the floor). Rounds alternate; medians are printed.
// usage: node mailbox.mjs DIST_FOLDER [MESSAGES] [ROUNDS]
import { browser as launch, json, median, servePage } from './serve.mjs';

const dist = process.argv[2];
const total = Number(process.argv[3] ?? 5000);
const rounds = Number(process.argv[4] ?? 9);

const bots = ['core', 'writer', 'tester', 'reviewer'];
const start = Date.parse('2026-01-01T00:00:00Z');
const messages = Array.from({ length: total }, (_, i) => ({
  id: `msg-${i + 1}`,
  from: i % 3 ? bots[i % 4] : 'operator',
  to: bots[(i + 1) % 4],
  body: `Message ${i + 1}: please look at module ${i % 97} and report what it does.\nSecond line of the note.`,
  createdAt: new Date(start + i * 60000).toISOString(),
  deliveredAt: i % 10 ? new Date(start + i * 60000 + 500).toISOString() : undefined,
}));
const bot = { name: 'core', role: 'core', image: 'claude', instance: 'qorv_main_core', running: false };

const { server, url } = await servePage(dist, (req, res, u) => {
  const p = u.pathname;
  if (p === '/v1/session') return json(res, { authenticated: true, login: false, username: 'ops', home: '/home/ops' }), true;
  if (p === '/v1/crews') return json(res, [{ name: 'main', cwd: '/w', agents: { core: bot } }]), true;
  if (p === '/v1/crews/main/agents') return json(res, { agents: [bot], vantrel: '' }), true;
  if (p === '/v1/crews/main/drafts') return json(res, {}), true;
  if (p === '/v1/crews/main/memory') return json(res, []), true;
  if (p === '/v1/crews/main/messages') return json(res, u.searchParams.has('limit') ? messages.slice(-50) : messages), true;
  return false;
});

const browser = await launch();
const page = await browser.newPage({ viewport: { width: 1280, height: 900 } });
await page.goto(url + '/settings/notes');
await page.getByRole('tab', { name: 'Mailbox' }).waitFor();
const newest = messages.at(-1).body;

const tab = () =>
  page.evaluate(
    async ({ total, newest }) => {
      const settings = document.querySelector('[role="dialog"][aria-label="Settings"]');
      const button = (label) => [...settings.querySelectorAll('[role="tab"]')].find((b) => b.textContent === label);
      button('Notes').click();
      await new Promise((r) => requestAnimationFrame(() => setTimeout(r, 50)));
      const t0 = performance.now();
      button('Mailbox').click();
      for (;;) {
        await new Promise((r) => requestAnimationFrame(r));
        const lines = settings.querySelectorAll('.mail-line');
        if (lines.length === total && lines[0].querySelector('.mail-body')?.textContent === newest) return performance.now() - t0;
      }
    },
    { total, newest },
  );

const floor = () =>
  page.evaluate(async () => {
    document.getElementById('floor')?.remove();
    await new Promise((r) => requestAnimationFrame(() => setTimeout(r, 50)));
    const t0 = performance.now();
    const list = await (await fetch('/v1/crews/main/messages')).json();
    const ul = document.createElement('ul');
    ul.id = 'floor';
    for (const m of list.reverse()) {
      const li = document.createElement('li');
      const head = document.createElement('div');
      head.textContent = `${m.from} → ${m.to} ${new Date(m.createdAt).toLocaleString()}${m.deliveredAt ? '' : ' · not delivered'}`;
      const body = document.createElement('div');
      body.style.whiteSpace = 'pre-wrap';
      body.textContent = m.body;
      li.append(head, body);
      ul.append(li);
    }
    document.body.append(ul);
    await new Promise((r) => requestAnimationFrame(r));
    return performance.now() - t0;
  });

const ours = [];
const floors = [];
await tab(); // warm up both
await floor();
for (let i = 0; i < rounds; i++) {
  ours.push(await tab());
  floors.push(await floor());
}
console.log(JSON.stringify({ messages: total, mailboxMs: Math.round(median(ours)), floorMs: Math.round(median(floors)) }));
await browser.close();
server.close();
