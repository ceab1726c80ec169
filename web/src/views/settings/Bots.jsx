import { useState } from 'react';
import { api, botRoute, enc } from '../../lib/api.js';
import { timeText } from '../../lib/settings.js';
import { ErrorLine, Section, say, useAction, useEdits, useLoad } from './common.jsx';

const images = ['claude', 'codex', 'opencode', 'antigravity'];
const label = (b) => b.displayName || b.name;

// A select of the bot's choices, the current value kept even when the runner no longer offers it.
function Choice({ label: text, value, choices, onChange }) {
  if (!choices?.length) {
    return (
      <label>
        {text}
        <input value={value} onChange={(e) => onChange(e.target.value)} placeholder="image default" />
      </label>
    );
  }
  const list = choices.map((c) => ({ value: c.value, name: c.name || c.value }));
  if (value && !list.some((c) => c.value === value)) list.push({ value, name: value });
  return (
    <label>
      {text}
      <select value={value} onChange={(e) => onChange(e.target.value)}>
        <option value="">image default</option>
        {list
          .filter((c) => c.value !== '')
          .map((c) => (
            <option key={c.value} value={c.value}>
              {c.name}
            </option>
          ))}
      </select>
    </label>
  );
}

function Identity({ crew, bot, reload }) {
  const f = useEdits(bot);
  const { error, busy, run } = useAction();
  const switched = f.value('image') !== bot.image;
  const moved = (f.value('cwd') ?? '') !== (bot.cwd ?? '');
  const save = async (e) => {
    e.preventDefault();
    if ((switched || moved) && bot.running) {
      const what = switched ? `switch ${label(bot)} to ${f.value('image')}` : `move ${label(bot)} to a new working directory`;
      const ask =
        `This will ${what}, which resets its session. The current conversation ends: it first saves what it should remember, then starts fresh` +
        (switched ? ` on ${f.value('image')}` : '') +
        '. It can still read the old conversation with qorv_base_previous_session.';
      if (!window.confirm(ask)) return;
    }
    const body = { displayName: f.value('displayName'), instructions: f.value('instructions'), image: f.value('image'), cwd: f.value('cwd') };
    if (await run(() => api(botRoute(crew, bot.name), { method: 'PATCH', body }))) f.drop();
    reload();
  };
  return (
    <form className="set-form" onSubmit={save} aria-label={'Identity of ' + bot.name}>
      <label>
        Display name
        <input value={f.value('displayName')} placeholder={bot.name} onChange={(e) => f.set('displayName', e.target.value)} />
      </label>
      <label>
        Agent
        <select value={f.value('image')} onChange={(e) => f.set('image', e.target.value)}>
          {images.map((i) => (
            <option key={i} value={i}>
              {i}
            </option>
          ))}
          {!images.includes(bot.image) && <option value={bot.image}>{bot.image}</option>}
        </select>
      </label>
      <label>
        Working directory
        <input value={f.value('cwd')} placeholder={bot.workDir} onChange={(e) => f.set('cwd', e.target.value)} />
      </label>
      <label>
        Instructions
        <textarea rows={4} value={f.value('instructions')} onChange={(e) => f.set('instructions', e.target.value)} />
      </label>
      {(switched || moved) && (
        <p className="note">{bot.running ? 'Saving resets the session; the current conversation ends.' : 'Takes effect the next time it starts.'}</p>
      )}
      <div className="buttons">
        <button type="submit" className="primary" disabled={busy || bot.resetting}>
          {bot.resetting ? 'Resetting…' : 'Save'}
        </button>
      </div>
      <ErrorLine error={error} />
    </form>
  );
}

function Profile({ crew, bot, reload }) {
  const f = useEdits(bot);
  const [saved, setSaved] = useState(false);
  const { error, busy, run } = useAction();
  const core = bot.role === 'core';
  const set = (k, v) => {
    setSaved(false);
    f.set(k, v);
  };
  const save = async (e) => {
    e.preventDefault();
    const body = {
      model: f.value('model'),
      effort: f.value('effort'),
      heavyModel: f.value('heavyModel'),
      heavyEffort: f.value('heavyEffort'),
      escalate: !!f.value('escalate'),
    };
    if (await run(() => api(botRoute(crew, bot.name) + '/profile', { method: 'POST', body }))) {
      f.drop();
      setSaved(true);
    }
    reload();
  };
  return (
    <form className="set-form grid2" onSubmit={save} aria-label={'Profile of ' + bot.name}>
      <Choice label={core ? 'Model (fast mid-tier)' : 'Model'} value={f.value('model')} choices={bot.models} onChange={(v) => set('model', v)} />
      <Choice label="Effort" value={f.value('effort')} choices={bot.efforts} onChange={(v) => set('effort', v)} />
      <Choice label="Larger model" value={f.value('heavyModel')} choices={bot.models} onChange={(v) => set('heavyModel', v)} />
      <Choice label="Larger effort" value={f.value('heavyEffort')} choices={bot.efforts} onChange={(v) => set('heavyEffort', v)} />
      <label className="check span2">
        <input type="checkbox" checked={!!f.value('escalate')} onChange={(e) => set('escalate', e.target.checked)} />
        {core ? 'Use the larger model when a worker failed or results conflict' : 'Retry a weak answer once on the larger model'}
      </label>
      <div className="buttons span2">
        <button type="submit" disabled={busy}>
          Save profile
        </button>
        {saved && <span className="muted">Saved</span>}
      </div>
      <ErrorLine error={error} />
    </form>
  );
}

const grantable = [
  ['slack', 'Slack'],
  ['github', 'GitHub'],
  ['gitlab', 'GitLab'],
  ['cloudflare', 'Cloudflare'],
];

function Connectors({ crew, bot, reload }) {
  const { error, run } = useAction();
  const has = bot.connectors ?? [];
  const core = bot.role === 'core';
  const list = [...grantable];
  if (has.includes('gmail')) list.push(['gmail', 'Gmail']);
  if (has.includes('gdrive')) list.push(['gdrive', 'Drive']);
  const toggle = async (name, on) => {
    const route = botRoute(crew, bot.name) + '/connectors/' + enc(name);
    await run(() => api(route, on ? { method: 'POST', body: {} } : { method: 'DELETE' }));
    reload();
  };
  return (
    <div className="grants" aria-label={'Connectors of ' + bot.name}>
      {list.map(([name, text]) => {
        const fixed = core && name === 'slack';
        return (
          <label key={name} className="check" title={fixed ? 'The operator bot always has Slack' : undefined}>
            <input type="checkbox" checked={fixed || has.includes(name)} disabled={fixed} onChange={(e) => toggle(name, e.target.checked)} />
            {text}
          </label>
        );
      })}
      <ErrorLine error={error} />
    </div>
  );
}

function Memory({ crew, bot, reload }) {
  const { error, run } = useAction();
  const facts = (bot.facts ?? []).filter((f) => !f.until);
  if (!facts.length) return <p className="muted small">Nothing yet. The bot writes these with qorv_base_learn.</p>;
  return (
    <details className="memory">
      <summary>
        Private memory: {facts.length} {facts.length === 1 ? 'fact' : 'facts'}
      </summary>
      {facts.map((f) => (
        <div className="fact" key={f.id || f.key}>
          <span className="muted">{f.type}</span> <strong>{f.key}</strong> {f.text}
          <button
            className="icon"
            aria-label={'Forget ' + f.key}
            onClick={async () => {
              await run(() => api(botRoute(crew, bot.name) + '/facts/' + enc(f.key), { method: 'DELETE' }));
              reload();
            }}
          >
            <i className="fa fa-trash-o" />
          </button>
        </div>
      ))}
      <ErrorLine error={error} />
    </details>
  );
}

function BotCard({ crew, bot, reload }) {
  const { error, busy, run } = useAction();
  const core = bot.role === 'core';
  const act = async (path) => {
    await run(() => api(botRoute(crew, bot.name) + path, { method: 'POST', body: {} }));
    reload();
  };
  const archive = async () => {
    const ask = `Archive ${label(bot)}? The instance stops. Person facts move to the crew notes. Private memory stays for 30 days.`;
    if (!window.confirm(ask)) return;
    await run(() => api(botRoute(crew, bot.name), { method: 'DELETE' }));
    reload();
  };
  return (
    <article className="bot-card" data-bot={bot.name} aria-label={'Bot ' + bot.name}>
      <header>
        <div>
          <strong>{label(bot)}</strong>
          {bot.displayName && <code className="muted"> {bot.name}</code>}
          {core && (
            <span className="star" title="Operator bot">
              {' '}
              <i className="fa fa-star" /> Operator bot
            </span>
          )}
          <div className="muted small">
            {[bot.image, bot.running ? 'running' : 'stopped', bot.activeModel || bot.model].filter(Boolean).join(' · ')}
            {bot.status && <div>{bot.status}</div>}
          </div>
        </div>
        <div className="buttons">
          {core ? (
            <span className="muted">Always running</span>
          ) : (
            <>
              <button disabled={busy} onClick={() => act(bot.running ? '/stop' : '/start')}>
                {bot.running ? 'Stop' : 'Start'}
              </button>
              <button className="danger" disabled={busy} onClick={archive}>
                Archive
              </button>
            </>
          )}
        </div>
      </header>
      <ErrorLine error={error} />
      <Identity crew={crew} bot={bot} reload={reload} />
      <h4>Profile</h4>
      <Profile crew={crew} bot={bot} reload={reload} />
      <h4>Connectors</h4>
      <Connectors crew={crew} bot={bot} reload={reload} />
      <h4>Private memory</h4>
      <Memory crew={crew} bot={bot} reload={reload} />
    </article>
  );
}

function Archived({ crew, bot, reload }) {
  const { error, busy, run } = useAction();
  const purge = async () => {
    if (!window.confirm(`Permanently delete ${label(bot)}, their private memory, and their lines in the mailbox?`)) return;
    await run(() => api(botRoute(crew, bot.name) + '/purge', { method: 'POST', body: {} }));
    reload();
  };
  return (
    <div className="archived" data-bot={bot.name}>
      <strong>{label(bot)}</strong>{' '}
      <span className="muted">
        {bot.image} · archived {timeText(bot.archivedAt)}
        {bot.purgeAt && ' · purged ' + timeText(bot.purgeAt)}
      </span>
      <span className="buttons">
        <button
          disabled={busy}
          onClick={async () => {
            await run(() => api(botRoute(crew, bot.name) + '/restore', { method: 'POST', body: {} }));
            reload();
          }}
        >
          Restore
        </button>
        <button className="danger" disabled={busy} onClick={purge}>
          Purge
        </button>
      </span>
      <ErrorLine error={error} />
    </div>
  );
}

export default function Bots({ crew, revision }) {
  const [{ value, error, loaded }, reload] = useLoad(() => api(`/crews/${enc(crew)}/agents`), `${crew} ${revision}`);
  if (!loaded) return <p className="muted">Loading bots…</p>;
  if (error && !value) return <p className="error">{say(error, 'Could not load bots')}</p>;
  const bots = value?.agents ?? [];
  const live = bots.filter((b) => !b.archivedAt);
  const archived = bots.filter((b) => b.archivedAt);
  return (
    <div className="set-tab">
      {value?.vantrel && <div className="warning">vantrel unavailable {value.vantrel}</div>}
      <Section title="Bots">
        {live.map((b) => (
          <BotCard key={b.name} crew={crew} bot={b} reload={reload} />
        ))}
      </Section>
      {archived.length > 0 && (
        <Section title="Archived">
          {archived.map((b) => (
            <Archived key={b.name} crew={crew} bot={b} reload={reload} />
          ))}
        </Section>
      )}
    </div>
  );
}
