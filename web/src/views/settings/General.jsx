import { useState } from 'react';
import { api } from '../../lib/api.js';
import { baseName, baseNameOK, updateRows, updateState, timeText } from '../../lib/settings.js';
import { applyTheme, themes } from '../../lib/themes.js';
import { AgentSignIns } from './cards.jsx';
import { ErrorLine, Row, Section, say, sleep, useAction, useLoad } from './common.jsx';

function Account({ session }) {
  let login = 'Off: the page is on loopback only';
  if (session.viaHub) login = 'Through the hub, with the hub account';
  else if (session.hubLogin) login = 'The hub account (qorv-base login)';
  else if (session.login) login = 'Required on HTTP (config.json)';
  return (
    <Section title="Account">
      <Row label={session.login ? 'Signed in as' : 'Unix account'}>{session.username}</Row>
      <Row label="Home directory">{session.home}</Row>
      <Row label="Login">{login}</Row>
    </Section>
  );
}

const withoutScheme = (u) => u.replace(/^https?:\/\//, '').replace(/\/+$/, '');

function HubSignIn({ hub }) {
  const hubURL = (hub.hubURL ?? '').replace(/\/+$/, '');
  const [login, setLogin] = useState('');
  const [password, setPassword] = useState('');
  const [name, setName] = useState(hub.suggested ?? '');
  const [done, setDone] = useState('');
  const { error, busy, run } = useAction();
  const submit = (e) => {
    e.preventDefault();
    run(async () => {
      const ans = await api('/hub/login', { method: 'POST', body: { login: login.trim(), password, basename: name } });
      setPassword('');
      setDone(`Signed in as ${ans.username}. This base is ${ans.basename}, at ${ans.baseURL}. Restarting…`);
      await sleep(1500);
      for (let i = 0; i < 60; i++) {
        try {
          await fetch('/v1/session', { cache: 'no-store', credentials: 'same-origin' });
          break;
        } catch {
          await sleep(1000);
        }
      }
      window.location.reload();
    }, 'The hub refused the sign-in');
  };
  if (done) return <p>{done}</p>;
  return (
    <form className="set-form" onSubmit={submit}>
      <label>
        Username or email
        <input value={login} onChange={(e) => setLogin(e.target.value)} autoComplete="username" />
      </label>
      <label>
        Password
        <input type="password" value={password} onChange={(e) => setPassword(e.target.value)} autoComplete="current-password" />
      </label>
      <label>
        Base name
        <input value={name} onChange={(e) => setName(baseName(e.target.value))} />
      </label>
      {name && !baseNameOK(name) && <p className="note">Lowercase letters and digits, up to 30</p>}
      {hubURL && (
        <a href={hubURL + '/signup'} target="_blank" rel="noopener noreferrer">
          No account yet? Sign up on the hub
        </a>
      )}
      <div className="buttons">
        <button type="submit" className="primary" disabled={busy || !login.trim() || !password || !baseNameOK(name)}>
          Sign in to {withoutScheme(hubURL)}
        </button>
      </div>
      <ErrorLine error={error} />
    </form>
  );
}

function Hub() {
  const [{ value: hub, error: readError, loaded }, reload] = useLoad(() => api('/hub'));
  const [renaming, setRenaming] = useState(false);
  const [name, setName] = useState('');
  const { error, busy, run } = useAction();
  if (!loaded) return <Section title="Hub"><p className="muted">Asking the hub…</p></Section>;
  if (readError && !hub) return <Section title="Hub"><p className="error">The hub could not be reached</p></Section>;
  if (!hub?.signedIn) {
    return (
      <Section title="Hub">
        {hub?.canSignIn ? (
          <HubSignIn hub={hub} />
        ) : (
          <p className="muted">
            To reach this base from anywhere, run <code>qorv-base login</code> on this computer and restart the daemon.
          </p>
        )}
      </Section>
    );
  }
  const h = hub.hub ?? {};
  const change = (fn) =>
    run(async () => {
      await fn();
      await reload();
    }, 'The hub refused the change');
  return (
    <Section title="Hub">
      <Row label="Hub account">{h.username}</Row>
      <Row label="Base name">{h.basename}</Row>
      <Row label="Address">
        {h.baseURL && (
          <a href={h.baseURL} target="_blank" rel="noopener noreferrer">
            {h.baseURL}
          </a>
        )}
      </Row>
      <Row label="Main base">
        {h.main ? (
          <>Yes, also at {h.mainURL}</>
        ) : (
          <button disabled={busy} onClick={() => change(() => api('/hub/main', { method: 'POST', body: {} }))}>
            Make main ({h.mainURL})
          </button>
        )}
      </Row>
      {!renaming ? (
        <button
          onClick={() => {
            setName(h.basename ?? '');
            setRenaming(true);
          }}
        >
          Rename this base
        </button>
      ) : (
        <form
          className="set-form inline"
          onSubmit={async (e) => {
            e.preventDefault();
            if (await change(() => api('/hub/basename', { method: 'PUT', body: { basename: name } }))) setRenaming(false);
          }}
        >
          <label>
            New base name
            <input value={name} onChange={(e) => setName(baseName(e.target.value))} />
          </label>
          {!baseNameOK(name) && <p className="note">Lowercase letters and digits, up to 30</p>}
          <div className="buttons">
            <button type="submit" className="primary" disabled={busy || !baseNameOK(name) || name === h.basename}>
              Rename
            </button>
            <button type="button" onClick={() => setRenaming(false)}>
              Cancel
            </button>
          </div>
        </form>
      )}
      <ErrorLine error={error} />
    </Section>
  );
}

// After an update that restarts the base: wait for its health route, 90 s at most, then reload.
async function waitForRestart() {
  const start = Date.now();
  await sleep(1500);
  while (Date.now() - start < 90000) {
    try {
      const res = await fetch('/v1/health', { cache: 'no-store', credentials: 'same-origin' });
      if (res) break;
    } catch {
      // not back yet
    }
    await sleep(1000);
  }
  window.location.reload();
}

function Updates() {
  const [status, setStatus] = useState(undefined);
  const [readError, setReadError] = useState('');
  const [phase, setPhase] = useState('');
  const { error, busy, run } = useAction();
  useLoad(async () => {
    try {
      setStatus(await api('/update'));
    } catch {
      setReadError('Could not read the update status');
    }
  });
  if (status === undefined) {
    return <Section title="Updates">{readError ? <p className="error">{readError}</p> : <p className="muted">Checking…</p>}</Section>;
  }
  const update = () =>
    run(async () => {
      setPhase('Downloading…');
      try {
        const ans = await api('/update', { method: 'POST', body: {} });
        if (ans?.status) setStatus(ans.status);
        if (ans?.restarting) {
          setPhase('Restarting…');
          await waitForRestart();
        } else setPhase('Updated.');
      } catch (e) {
        setPhase('');
        throw e;
      }
    }, 'The update failed; nothing was changed');
  return (
    <Section title="Updates">
      <Row label="Channel">
        <select
          aria-label="Channel"
          value={status.channel === 'nightly' ? 'nightly' : 'stable'}
          disabled={!status.supported || busy}
          onChange={(e) => run(async () => setStatus(await api('/update/channel', { method: 'POST', body: { channel: e.target.value } })), 'Could not change the channel')}
        >
          <option value="stable">Stable</option>
          <option value="nightly">Nightly</option>
        </select>
      </Row>
      <div className="update-rows">
        {updateRows(status).map((r) => (
          <div className="update-row" key={r.key} data-program={r.key}>
            <strong>{r.key}</strong>
            {r.mark && <span className="muted"> {r.mark}</span>} <span className="update-text">{r.text}</span>
            {r.note && <span className="note"> {r.note}</span>}
          </div>
        ))}
      </div>
      <Row label="Status">{updateState(status)}</Row>
      {phase && <p>{phase}</p>}
      <div className="buttons">
        <button disabled={busy} onClick={() => run(async () => setStatus(await api('/update/check', { method: 'POST', body: {} })), 'Could not reach the hub')}>
          Check now
        </button>
        {status.available && (
          <button className="primary" disabled={busy} onClick={update}>
            Update now
          </button>
        )}
      </div>
      <ErrorLine error={error} />
      {status.desktopUpdated && (
        <p className="note">
          The bots&apos; desktop helper was updated at {timeText(status.desktopUpdated)}. Running bots keep the old one until they are restarted.
        </p>
      )}
      <p className="muted small">
        Stable gets tested builds, Nightly the newest ones. The base asks the hub every six hours and only tells you;
        an update downloads every program that differs, checks its SHA-256 against the hub&apos;s, keeps the old file beside
        it and restarts only what changed.
      </p>
    </Section>
  );
}

function Daemon({ live }) {
  const [{ value, error, loaded }] = useLoad(() => api('/health'));
  const health = error ? { qorvBase: 'unreachable', vantrel: 'unknown' } : value ?? {};
  return (
    <Section title="Daemon">
      <Row label="qorv-base">{loaded ? health.qorvBase ?? '' : '…'}</Row>
      <Row label="vantrel">
        {!loaded ? '…' : health.vantrel === 'ok' ? 'running' : 'not responding'}
        {loaded && health.vantrel !== 'ok' && <span className="muted block">{health.vantrel}</span>}
      </Row>
      <Row label="Live updates">{live ? 'connected' : 'reconnecting'}</Row>
    </Section>
  );
}

function Appearance() {
  const [current, setCurrent] = useState(() => document.documentElement.dataset.theme || 'github-light');
  return (
    <Section title="Appearance">
      <div className="themes">
        {themes.map((t) => (
          <button
            key={t.id}
            className={'theme' + (t.id === current ? ' on' : '')}
            aria-pressed={t.id === current}
            onClick={() => {
              applyTheme(t.id, { store: true });
              setCurrent(t.id);
            }}
          >
            <span className="swatch" data-theme-swatch={t.id} />
            {t.name} <span className="muted">{t.kind}</span>
            {t.id === current && <i className="fa fa-check" />}
          </button>
        ))}
      </div>
    </Section>
  );
}

export default function General({ session, live, crewRecord }) {
  return (
    <div className="set-tab">
      <Account session={session} />
      <Hub />
      <Updates />
      <Section title="Agent sign-in">
        <AgentSignIns />
      </Section>
      <Section title="Crew">
        <Row label="qorv-base home">{crewRecord?.cwd ?? ''}</Row>
        <p className="muted small">
          Each bot works in its own folder <code>bots/&lt;id&gt;</code> under that home unless it is given another one, with its
          own <code>AGENTS.md</code>.
        </p>
      </Section>
      <Daemon live={live} />
      <Appearance />
    </div>
  );
}
