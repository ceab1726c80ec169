import { useState } from 'react';
import { api, enc } from '../../lib/api.js';
import { listenerMarks, slackManifest, timeText } from '../../lib/settings.js';
import { IntegrationCard, openOutside, useWait } from './cards.jsx';
import { ErrorLine, Section, say, useAction, useLoad } from './common.jsx';

const liveState = { connected: 'Connected', connecting: 'Connecting…', reconnecting: 'Reconnecting…' };

function SlackHub({ hub, standard, reload }) {
  const [changing, setChanging] = useState(false);
  const [url, setURL] = useState('');
  const [key, setKey] = useState('');
  const { error, busy, run } = useAction();
  const set = !!hub?.set;
  if (set && !changing) {
    const state = liveState[hub.state] ?? (hub.state === 'connected' ? 'Connected' : 'Connecting…');
    return (
      <Section title="Slack hub">
        <div className="slack-hub">
          <span className={'live ' + (hub.state === 'connected' ? 'on' : 'off')} /> {hub.url} · {state}
          {hub.install && ` · this qorv-base is “${hub.install}”`}
        </div>
        {hub.state !== 'connected' && hub.lastError && <p className="error">{hub.lastError}</p>}
        <div className="buttons">
          <button
            onClick={() => {
              setURL(hub.url ?? '');
              setChanging(true);
            }}
          >
            Change key
          </button>
          <button
            className="danger"
            disabled={busy}
            onClick={async () => {
              await run(() => api('/slack/hub', { method: 'DELETE' }));
              reload();
            }}
          >
            Remove
          </button>
        </div>
        <ErrorLine error={error} />
      </Section>
    );
  }
  const address = url || hub?.url || standard;
  return (
    <Section title="Slack hub">
      <form
        className="set-form"
        onSubmit={async (e) => {
          e.preventDefault();
          if (await run(() => api('/slack/hub', { method: 'PUT', body: { url: address.trim(), key } }))) {
            setKey('');
            setChanging(false);
          }
          reload();
        }}
      >
        <label>
          Hub address
          <input value={address} onChange={(e) => setURL(e.target.value)} />
        </label>
        <label>
          Install key
          <input type="password" value={key} onChange={(e) => setKey(e.target.value)} autoComplete="off" />
        </label>
        <div className="buttons">
          <button type="submit" className="primary" disabled={busy || !key}>
            {busy ? 'Checking…' : 'Use this hub'}
          </button>
          {set && (
            <button type="button" onClick={() => setChanging(false)}>
              Cancel
            </button>
          )}
        </div>
        <ErrorLine error={error} />
      </form>
      <p className="muted small">
        The hub owns a shared Slack app: it signs workspaces in and passes their messages to this base. The hub&apos;s owner
        gives out install keys.
      </p>
    </Section>
  );
}

const workspaceState = (s) =>
  ({ connected: 'Connected', connecting: 'Connecting…', reconnecting: 'Reconnecting…', stopped: 'Stopped', 'no hub': 'Waiting for the hub' })[s] ?? s;

function Workspaces({ workspaces, hubSet, reload }) {
  const [botToken, setBotToken] = useState('');
  const [appToken, setAppToken] = useState('');
  const wait = useWait(reload, workspaces.length);
  const [copied, setCopied] = useState(false);
  const { error, busy, run } = useAction();
  const remove = async (w) => {
    const n = w.listeners ?? 0;
    if (!window.confirm(`Disconnect ${w.name}? Its ${n} listener(s) are removed too.`)) return;
    await run(() => api('/slack/workspaces/' + enc(w.id), { method: 'DELETE' }));
    reload();
  };
  const add = () =>
    run(async () => {
      const ans = await api('/slack/install', { method: 'POST', body: {} });
      if (ans?.authUrl && openOutside(ans.authUrl)) wait.start();
    });
  return (
    <Section title="Slack workspaces">
      {!workspaces.length && <p className="muted">No Slack workspace yet.</p>}
      {workspaces.map((w) => (
        <div className="workspace" key={w.id} data-workspace={w.id}>
          <span className={'live ' + (w.state === 'connected' ? 'on' : 'off')} /> <strong>{w.name}</strong>{' '}
          <span className="muted small">
            {workspaceState(w.state)}
            {w.via === 'hub' ? ' · through the hub' : ' · own app'}
            {w.domain && ` · ${w.domain}.slack.com`}
            {' · ' + ((w.listeners ?? 0) === 1 ? '1 listener' : (w.listeners ?? 0) + ' listeners')}
          </span>
          {w.state !== 'connected' && w.lastError && <p className="error">{w.lastError}</p>}
          <button className="danger" onClick={() => remove(w)}>
            Disconnect
          </button>
        </div>
      ))}
      {wait.waiting ? (
        <p>
          Finish in your browser… <button onClick={wait.stop}>Cancel</button>
          <span className="muted small block">Slack opened in your browser. Allow it there; this page picks up the workspace by itself.</span>
        </p>
      ) : (
        <button className="primary" disabled={!hubSet || busy} title={hubSet ? undefined : 'Set the hub first'} onClick={add}>
          <i className="fa fa-slack" /> Add to Slack
        </button>
      )}
      <details className="own-app">
        <summary>Connect with your own Slack app instead</summary>
        <ol className="small">
          <li>
            On{' '}
            <a href="https://api.slack.com/apps" target="_blank" rel="noopener noreferrer">
              Slack&apos;s app management page
            </a>
            , create an app from a manifest and paste the manifest below.
          </li>
          <li>Install it to the workspace and copy the Bot User OAuth Token.</li>
          <li>
            Under Basic Information, generate an app-level token with the <code>connections:write</code> scope.
          </li>
        </ol>
        <form
          className="set-form"
          onSubmit={async (e) => {
            e.preventDefault();
            if (await run(() => api('/slack/workspaces', { method: 'POST', body: { botToken: botToken.trim(), appToken: appToken.trim() } }))) {
              setBotToken('');
              setAppToken('');
            }
            reload();
          }}
        >
          <label>
            Bot token
            <input type="password" value={botToken} onChange={(e) => setBotToken(e.target.value)} autoComplete="off" />
          </label>
          <label>
            App-level token
            <input type="password" value={appToken} onChange={(e) => setAppToken(e.target.value)} autoComplete="off" />
          </label>
          <div className="buttons">
            <button type="submit" disabled={busy || !botToken.trim() || !appToken.trim()}>
              {busy ? 'Checking…' : 'Connect workspace'}
            </button>
            <button
              type="button"
              onClick={() =>
                navigator.clipboard?.writeText(slackManifest).then(
                  () => {
                    setCopied(true);
                    setTimeout(() => setCopied(false), 1500);
                  },
                  () => {},
                )
              }
            >
              {copied ? 'Copied' : 'Copy manifest'}
            </button>
          </div>
        </form>
        <pre className="manifest">{slackManifest}</pre>
      </details>
      <ErrorLine error={error} />
    </Section>
  );
}

function Listeners({ crew, listeners, workspaces, bots, reload }) {
  const live = bots.filter((b) => !b.archivedAt);
  const core = live.find((b) => b.role === 'core');
  const [workspace, setWorkspace] = useState('');
  const [channel, setChannel] = useState('');
  const [bot, setBot] = useState('');
  const [pattern, setPattern] = useState('');
  const [rule, setRule] = useState('');
  const [mentionsOnly, setMentionsOnly] = useState(false);
  const [threads, setThreads] = useState(true);
  const [includeBots, setIncludeBots] = useState(false);
  const { error, busy, run } = useAction();
  const chosenWorkspace = workspace || workspaces[0]?.id || '';
  const chosenBot = bot || core?.name || live[0]?.name || '';
  const names = Object.fromEntries(workspaces.map((w) => [w.id, w.name]));
  const add = async (e) => {
    e.preventDefault();
    const body = { workspace: chosenWorkspace, channel: channel.trim(), bot: chosenBot, rule: rule.trim(), pattern, mentionsOnly, threads, includeBots };
    if (await run(() => api(`/crews/${enc(crew)}/slack/listeners`, { method: 'POST', body }))) {
      setChannel('');
      setRule('');
      setPattern('');
    }
    reload();
  };
  return (
    <Section title="Slack listeners">
      {!listeners.length && (
        <p className="muted">
          No listeners. A listener wakes a bot whenever a message in its channel matches, and tells it what to do. Ask{' '}
          {core ? core.displayName || core.name : 'the operator bot'} to set one up, or add one here.
        </p>
      )}
      {listeners.map((l) => (
        <div className="listener" key={l.id} data-listener={l.id}>
          <div>
            <strong>#{l.channelName || l.channel}</strong> in {names[l.workspace] ?? l.workspace} → <strong>{l.agent || 'operator'}</strong>{' '}
            <span className="muted small">
              {l.id} · {timeText(l.createdAt)}
            </span>
          </div>
          <div className="rule">{l.rule}</div>
          <div className="marks">
            {listenerMarks(l).map((m) => (
              <span className="mark" key={m.text} title={m.title}>
                {m.text}
              </span>
            ))}
          </div>
          <button
            className="danger"
            onClick={async () => {
              await run(() => api(`/crews/${enc(crew)}/slack/listeners/${enc(l.id)}`, { method: 'DELETE' }));
              reload();
            }}
          >
            Remove
          </button>
        </div>
      ))}
      {workspaces.length > 0 && (
        <form className="set-form listener-form" onSubmit={add} aria-label="New listener">
          <label>
            Workspace
            <select value={chosenWorkspace} onChange={(e) => setWorkspace(e.target.value)}>
              {workspaces.map((w) => (
                <option key={w.id} value={w.id}>
                  {w.name}
                </option>
              ))}
            </select>
          </label>
          <label>
            Channel
            <input value={channel} placeholder="#support or C0123ABCD" onChange={(e) => setChannel(e.target.value)} />
          </label>
          <label>
            Bot
            <select value={chosenBot} onChange={(e) => setBot(e.target.value)}>
              {live.map((b) => (
                <option key={b.name} value={b.name}>
                  {(b.role === 'core' ? '★ ' : '') + (b.displayName || b.name)}
                </option>
              ))}
            </select>
          </label>
          <label>
            <span>
              Only messages matching <span className="muted">(optional regular expression)</span>
            </span>
            <input value={pattern} onChange={(e) => setPattern(e.target.value)} />
          </label>
          <label>
            Rule: what the bot does with a matching message
            <textarea rows={3} value={rule} onChange={(e) => setRule(e.target.value)} />
          </label>
          <label className="check">
            <input type="checkbox" checked={mentionsOnly} onChange={(e) => setMentionsOnly(e.target.checked)} /> Only when the app is mentioned
          </label>
          <label className="check">
            <input type="checkbox" checked={threads} onChange={(e) => setThreads(e.target.checked)} /> Thread replies too
          </label>
          <label className="check">
            <input type="checkbox" checked={includeBots} onChange={(e) => setIncludeBots(e.target.checked)} /> Messages from other bots
          </label>
          <div className="buttons">
            <button type="submit" className="primary" disabled={busy || !channel.trim() || !rule.trim()}>
              Add listener
            </button>
          </div>
        </form>
      )}
      <ErrorLine error={error} />
      <p className="muted small">
        The operator bot can use Slack as soon as a workspace is connected; other bots need Slack granted under Bots. Posts go
        out at once, without approval.
      </p>
    </Section>
  );
}

async function readSlack(crew) {
  const [workspaces, listeners, hub] = await Promise.all([
    api('/slack/workspaces'),
    api(`/crews/${enc(crew)}/slack/listeners`),
    api('/slack/hub'),
  ]);
  return { workspaces: Array.isArray(workspaces) ? workspaces : [], listeners: Array.isArray(listeners) ? listeners : [], hub: hub ?? {} };
}

function Slack({ crew, revision, bots, hubURL }) {
  const [{ value, error, loaded }, reload] = useLoad(() => readSlack(crew), `${crew} ${revision}`);
  if (!loaded) return <p className="muted">Loading Slack…</p>;
  if (error && !value) return <Section title="Slack"><p className="error">{say(error, 'Could not load Slack')}</p></Section>;
  return (
    <>
      <SlackHub hub={value.hub} standard={hubURL} reload={reload} />
      <Workspaces workspaces={value.workspaces} hubSet={!!value.hub.set} reload={reload} />
      <Listeners crew={crew} listeners={value.listeners} workspaces={value.workspaces} bots={bots} reload={reload} />
    </>
  );
}

function Outbound({ revision }) {
  const [{ value }, reload] = useLoad(() => api('/outbound'), revision);
  const { error, busy, run } = useAction();
  const pending = (Array.isArray(value) ? value : []).filter((m) => m.status === 'pending');
  if (!pending.length) return error ? <ErrorLine error={error} /> : null;
  const decide = async (m, how) => {
    await run(() => api(`/outbound/${enc(m.id)}/${how}`, { method: 'POST', body: {} }));
    reload();
  };
  return (
    <Section title={`Gmail waiting (${pending.length})`}>
      {pending.map((m) => (
        <article className="outbound" key={m.id} data-mail={m.id}>
          <div>
            <strong>{m.agent}</strong> → {m.to}
            {m.cc && ` (cc ${m.cc})`} <span className="muted small">{timeText(m.createdAt)}</span>
          </div>
          <div>
            <strong>{m.subject}</strong>
          </div>
          <div className="mail-body">{m.body}</div>
          <div className="buttons">
            <button className="primary" disabled={busy} onClick={() => decide(m, 'approve')}>
              Approve and send
            </button>
            <button className="danger" disabled={busy} onClick={() => decide(m, 'reject')}>
              Reject
            </button>
          </div>
        </article>
      ))}
      <ErrorLine error={error} />
    </Section>
  );
}

export default function Connectors({ crew, revision, hubURL = '' }) {
  const [{ value }] = useLoad(() => (crew ? api(`/crews/${enc(crew)}/agents`) : Promise.resolve(null)), `${crew} ${revision}`);
  const bots = value?.agents ?? [];
  const granted = bots.filter((b) => !b.archivedAt && (b.connectors ?? []).length);
  return (
    <div className="set-tab">
      {crew ? <Slack crew={crew} revision={revision} bots={bots} hubURL={hubURL} /> : <p className="muted">Loading the crew…</p>}
      <Section title="Code and hosting">
        <div className="cards">
          {['github', 'gitlab', 'cloudflare'].map((n) => (
            <IntegrationCard key={n} name={n} revision={revision} />
          ))}
        </div>
        <p className="muted small">
          A bot uses a service only once it is granted under Bots. Tokens stay on this computer; bots call the services
          through the base and never see them.
        </p>
      </Section>
      <Section title="Granted">
        {!granted.length && <p className="muted">No bot has a connector yet.</p>}
        {granted.map((b) => (
          <div key={b.name}>
            <strong>{b.displayName || b.name}</strong>: {b.connectors.join(', ')}
          </div>
        ))}
      </Section>
      <Outbound revision={revision} />
    </div>
  );
}
