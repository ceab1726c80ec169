// Drives one base with the runner down: N Slack messages sent over Socket Mode as fast as the
// test Slack writes them, each stored as a crew message from slack, against N messages posted to
// POST /v1/crews/{crew}/messages with as many in flight at once. Both are timed from the first
// send to the last message in the store. Figures with their ratio to baseline.json.
import { existsSync, readFileSync } from 'node:fs';
import { join, dirname } from 'node:path';
import { fileURLToPath } from 'node:url';
import { startBase, until as untilFor } from '../lib/base.mjs';

const [buildDir, sourceDir, dir] = process.argv.slice(2);
const here = dirname(fileURLToPath(import.meta.url));
const program = join(buildDir, 'qorv-base/cmd/qorv-base/qorv-base');
if (!existsSync(program)) throw new Error(`bench slack: ${program} is missing`);
const { startSlack } = await import(join(sourceDir, 'tests/fakes/slack/slack.mjs'));

const N = 500;
const inFlight = 32;
const slack = await startSlack();
const { api } = await startBase(program, dir, { env: { QORV_BASE_SLACK_API_URL: slack.apiURL } });
const until = (fn, what) => untilFor(fn, what, 120_000, 2);

const team = slack.addTeam({ id: 'T0BENCH', name: 'Bench' });
slack.addChannel(team, { id: 'C0GENERAL1', name: 'general' });
let r = await api('POST', '/v1/slack/workspaces', { botToken: team.botToken, appToken: team.appToken });
if (r.status !== 201) throw new Error(`bench slack: add the workspace: ${r.status} ${r.body}`);
await until(async () => (await api('GET', '/v1/slack/workspaces')).json?.[0]?.state === 'connected', 'the connection');
r = await api('POST', '/v1/crews/main/slack/listeners', { channel: 'general', bot: 'core', rule: 'note it' });
if (r.status !== 201) throw new Error(`bench slack: add the listener: ${r.status} ${r.body}`);

const now = () => Number(process.hrtime.bigint()) / 1e6;
const stored = async (from) => (await api('GET', `/v1/crews/main/messages?limit=${4 * N}`)).json.filter((m) => m.from === from).length;

// The floor: the crew's own message route, inFlight at a time.
let t0 = now();
let next = 0;
await Promise.all(
  Array.from({ length: inFlight }, async () => {
    while (next < N) {
      const i = next++;
      await api('POST', '/v1/crews/main/messages', { from: 'operator', to: 'core', body: `floor ${i}` });
    }
  }),
);
await until(async () => (await stored('operator')) >= N, 'the posted messages');
const floorMs = now() - t0;

// One event first, so the writer's name is known, as it is in any channel after its first message.
slack.sendEvent(team, slack.messagePayload(team, { text: 'warm up' }, 'EvWarm'));
await until(async () => (await stored('slack')) >= 1, 'the first Slack message');

// Slack: every event on the socket at once; each becomes one stored message from slack.
t0 = now();
for (let i = 0; i < N; i++) slack.sendEvent(team, slack.messagePayload(team, { text: `event ${i}` }, `EvB${i}`));
await until(async () => (await stored('slack')) >= N + 1, 'the Slack messages');
const slackMs = now() - t0;
if ((await stored('slack')) !== N + 1) throw new Error('bench slack: a Slack message was stored twice');
const acked = slack.acks.filter((a) => a && a.startsWith('env-')).length;
if (acked < N) throw new Error(`bench slack: only ${acked} of ${N} envelopes acknowledged`);

const baseline = JSON.parse(readFileSync(join(here, 'baseline.json'), 'utf8'));
const figures = {
  slackEventsPerSecond: (N * 1000) / slackMs,
  floorMessagesPerSecond: (N * 1000) / floorMs,
};
figures.ratioToFloor = figures.slackEventsPerSecond / figures.floorMessagesPerSecond;
for (const [k, v] of Object.entries(figures)) {
  const b = baseline[k];
  console.log(`${k}: ${v.toFixed(2)}${b ? ` (baseline ${b}, ratio ${(v / b).toFixed(2)})` : ''}`);
}
console.log(`goal: ratioToFloor at least 0.5: ${figures.ratioToFloor >= 0.5 ? 'met' : 'NOT met'}`);
await slack.close();
process.exit(0);
