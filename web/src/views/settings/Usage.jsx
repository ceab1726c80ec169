import { useState } from 'react';
import { api } from '../../lib/api.js';
import { resetText, timeText, usageBar } from '../../lib/settings.js';
import { ErrorLine, say, useLoad } from './common.jsx';

const agents = [
  ['claude', 'Claude Code'],
  ['codex', 'Codex'],
  ['antigravity', 'Antigravity'],
  ['grok', 'Grok Build'],
];

function Card({ title, usage }) {
  const u = usage ?? {};
  return (
    <article className="usage-card" aria-label={title + ' usage'}>
      <header>
        <strong>{title}</strong> {u.plan && <span className="muted">{u.plan}</span>}
      </header>
      {u.available ? (
        (u.windows ?? []).map((w) => {
          const bar = usageBar(w.usedPercent);
          return (
            <div className="usage-window" key={w.name}>
              <div>
                {w.name} <span className="muted">{w.usedPercent}% used</span>
              </div>
              <div className="bar">
                <div className={'fill ' + bar.level} style={{ width: bar.width + '%' }} />
              </div>
              <div className="muted small reset">{resetText(w)}</div>
            </div>
          );
        })
      ) : (
        <p className="muted">Not known. {u.note}</p>
      )}
      <p className="muted small">
        {u.asOf && 'As of ' + timeText(u.asOf)}
        {u.source && ' · from ' + u.source}
        {u.available && u.note && ' · ' + u.note}
      </p>
    </article>
  );
}

export default function Usage() {
  const [refresh, setRefresh] = useState(0);
  const [{ value, error, loaded }] = useLoad(() => api('/usage' + (refresh ? '?refresh=1' : '')), refresh);
  return (
    <div className="set-tab">
      <p className="muted">
        How much of their plans&apos; limits the coding agents signed in on this computer have used, as their own tools
        report it.
      </p>
      <button onClick={() => setRefresh((n) => n + 1)}>
        <i className="fa fa-refresh" /> Refresh
      </button>
      {!loaded && !value && <p className="muted">Asking Claude Code and Codex…</p>}
      {loaded && error && <ErrorLine error={say(error, 'Could not read the usage')} />}
      {value && (
        <div className="usage-cards">
          {agents.map(([k, title]) => (
            <Card key={k} title={title} usage={value[k]} />
          ))}
        </div>
      )}
    </div>
  );
}
