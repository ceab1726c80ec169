import { useMemo, useState } from 'react';
import { api, enc } from '../../lib/api.js';
import { loginCount, loginMatches, loginPage, loginPaging, splitSites, timeText } from '../../lib/settings.js';
import { ErrorLine, Row, Section, say, useLoad } from './common.jsx';

function Editor({ login, bots, onDone, onCancel }) {
  const [name, setName] = useState(login.name ?? '');
  const [sites, setSites] = useState((login.origins ?? []).join('\n'));
  const [username, setUsername] = useState(login.username ?? '');
  const [every, setEvery] = useState(!(login.bots ?? []).length);
  const [chosen, setChosen] = useState(login.bots ?? []);
  const [error, setError] = useState('');
  const save = async (e) => {
    e.preventDefault();
    setError('');
    try {
      const body = { name, username, origins: splitSites(sites), bots: every ? [] : chosen };
      await api('/secrets/' + enc(login.id), { method: 'PATCH', body });
      onDone();
    } catch (err) {
      setError(say(err, 'Could not save the login'));
    }
  };
  return (
    <form className="set-form login-editor" onSubmit={save}>
      <label>
        Name
        <input value={name} onChange={(e) => setName(e.target.value)} />
      </label>
      <label>
        Sites, one per line (https)
        <textarea rows={3} value={sites} onChange={(e) => setSites(e.target.value)} />
      </label>
      <label>
        Username
        <input value={username} onChange={(e) => setUsername(e.target.value)} />
      </label>
      <label className="check">
        <input type="checkbox" checked={every} onChange={(e) => setEvery(e.target.checked)} />
        Every bot may use it
      </label>
      {!every &&
        bots.map((b) => (
          <label className="check" key={b}>
            <input
              type="checkbox"
              checked={chosen.includes(b)}
              onChange={(e) => setChosen((c) => (e.target.checked ? [...c, b] : c.filter((x) => x !== b)))}
            />
            {b}
          </label>
        ))}
      <p className="muted small">To change the password, forget this login and let the bot ask again.</p>
      <div className="buttons">
        <button type="submit" className="primary">
          Save
        </button>
        <button type="button" onClick={onCancel}>
          Cancel
        </button>
      </div>
      <ErrorLine error={error} />
    </form>
  );
}

async function readAll() {
  const [secrets, crews] = await Promise.all([api('/secrets'), api('/crews')]);
  const bots = [];
  for (const c of Array.isArray(crews) ? crews : []) {
    for (const [name, b] of Object.entries(c.agents ?? {})) if (!b.archivedAt) bots.push(c.name + '/' + name);
  }
  return { secrets: secrets ?? {}, bots: bots.sort() };
}

export default function Logins({ revision }) {
  const [{ value, error, loaded }, reload] = useLoad(readAll, revision);
  const [query, setQuery] = useState('');
  const [limit, setLimit] = useState(loginPage);
  const [editing, setEditing] = useState('');
  const [actionError, setActionError] = useState('');
  const logins = useMemo(() => value?.secrets?.logins ?? [], [value]);
  const matches = useMemo(() => logins.filter((l) => loginMatches(l, query)), [logins, query]);
  if (!loaded) return <p className="muted">Reading the logins…</p>;
  if (error && !value) return <p className="error">{say(error, 'Could not read the logins')}</p>;
  const s = value.secrets;
  const searching = query.trim() !== '';
  const shown = matches.slice(0, limit);
  const paging = loginPaging(shown.length, matches.length);
  const forget = async (l) => {
    if (!window.confirm(`Forget the login “${l.name}”? Bots can no longer fill it.`)) return;
    setActionError('');
    try {
      await api('/secrets/' + enc(l.id), { method: 'DELETE' });
    } catch (e) {
      setActionError(say(e, 'Could not forget the login'));
    }
    reload();
  };
  const noticed = [
    ...(s.alerts ?? []).map((a) => ({ ...a, source: 'qorv-base' })),
    ...(s.desktop ?? []).map((a) => ({ ...a, source: a.instance })),
  ]
    .sort((a, b) => (a.at < b.at ? 1 : a.at > b.at ? -1 : 0))
    .slice(0, 30);
  return (
    <div className="set-tab">
      <Section title="Logins">
        {logins.length > 0 && (
          <div className="login-search">
            <input
              aria-label="Search logins"
              placeholder="Search"
              value={query}
              onChange={(e) => {
                setQuery(e.target.value);
                setLimit(loginPage);
              }}
              onKeyDown={(e) => {
                if (e.key === 'Escape') setQuery('');
              }}
            />
            <span className="muted login-count">{loginCount(matches.length, logins.length, searching)}</span>
          </div>
        )}
        {!logins.length && <p className="muted">No logins kept yet.</p>}
        {searching && logins.length > 0 && !matches.length && <p className="muted">No login matches “{query}”.</p>}
        <ErrorLine error={actionError} />
        <ul className="logins">
          {shown.map((l) => (
            <li key={l.id} data-login={l.id}>
              <div className="login-head">
                <strong>{l.name}</strong>
                <span className="buttons">
                  <button onClick={() => setEditing(editing === l.id ? '' : l.id)}>Edit</button>
                  <button className="danger" onClick={() => forget(l)}>
                    Forget
                  </button>
                </span>
              </div>
              <div className="muted small">
                {(l.origins ?? []).join(', ')}
                {l.username && ' · ' + l.username}
              </div>
              <div className="muted small">
                {(l.bots ?? []).length ? 'For ' + l.bots.join(', ') : 'For every bot'}
                {' · kept ' + timeText(l.created)}
                {l.lastUsed ? ' · last filled ' + timeText(l.lastUsed) : ' · not filled yet'}
              </div>
              {editing === l.id && (
                <Editor
                  login={l}
                  bots={value.bots}
                  onDone={() => {
                    setEditing('');
                    reload();
                  }}
                  onCancel={() => setEditing('')}
                />
              )}
            </li>
          ))}
        </ul>
        {paging && (
          <p className="muted">
            {paging.text} <button onClick={() => setLimit((n) => n + loginPage)}>{paging.more}</button>
          </p>
        )}
      </Section>
      <Section title="Noticed">
        {!noticed.length && <p className="muted small">Nothing noticed.</p>}
        {noticed.map((a, i) => (
          <div className="alert-line" key={i}>
            {a.text} <span className="muted small">· {a.source} · {timeText(a.at)}</span>
          </div>
        ))}
      </Section>
      <Section title="How it is kept">
        <Row label="Logins">{s.dataFile}</Row>
        <Row label="Key">{s.keyFile}</Row>
        <Row label="Typed in through the hub">{s.overHub ? 'Allowed, sealed in the browser first' : 'Off (secretsOverHub: false)'}</Row>
        <p className="muted small">
          Each login is encrypted with AES-256-GCM under a key kept in a separate file. Anyone who can read both files as
          this account can read the logins, so they are only as safe as this computer&apos;s account.
        </p>
      </Section>
    </div>
  );
}
