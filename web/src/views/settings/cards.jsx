import { useCallback, useEffect, useRef, useState } from 'react';
import { api, enc } from '../../lib/api.js';
import { navigate } from '../../lib/address.js';
import {
  agentPhase, agentTitles, currentPage, gitlabAddress, heldLogin, inApp, integrationAccount, integrationPhase,
  integrationTitles, phaseLabels, pollEvery, publicGitLab, slackAccount, waitEvery, waitLimit,
} from '../../lib/cards.js';
import { ErrorLine, say, sleep } from './common.jsx';

const noEntry = { installed: false, loggedIn: false };

const icons = { slack: 'fa-slack', github: 'fa-github', gitlab: 'fa-gitlab', cloudflare: 'fa-cloud' };

function Card({ service, title, phase, account, action, details, steps, error }) {
  const [open, setOpen] = useState(false);
  return (
    <div className={'svc-card phase-' + phase} data-service={service} aria-label={title + ' card'}>
      <div className="svc-head">
        <i className={'fa ' + (icons[service] ?? 'fa-terminal')} />
        <strong className="svc-title">{title}</strong>
        <span className="svc-phase">{phaseLabels[phase]}</span>
        {account && <span className="svc-account">{account}</span>}
        <span className="svc-action">{action}</span>
      </div>
      {details && (
        <>
          <button className="link" onClick={() => setOpen(!open)}>
            {open ? 'Hide details' : 'Show details'}
          </button>
          {open && <div className="svc-details">{details}</div>}
        </>
      )}
      {steps && <div className="svc-steps">{steps}</div>}
      <ErrorLine error={error} />
    </div>
  );
}

// Opens an outside sign-in; true when it opened in a window of its own and the card should wait.
export function openOutside(url) {
  if (inApp()) {
    window.open(url, '_blank');
    return true;
  }
  window.location.assign(url);
  return false;
}

// Waiting for an outside sign-in: reread every 2 s until more accounts show, a cancel, or 900 s.
export function useWait(reload, count) {
  const [from, setFrom] = useState(null);
  const reloadRef = useRef(reload);
  reloadRef.current = reload;
  useEffect(() => {
    if (from === null) return undefined;
    const t = setInterval(() => reloadRef.current(), waitEvery);
    const end = setTimeout(() => setFrom(null), waitLimit);
    return () => {
      clearInterval(t);
      clearTimeout(end);
    };
  }, [from]);
  useEffect(() => {
    if (from !== null && count > from) setFrom(null);
  }, [from, count]);
  return { waiting: from !== null, start: () => setFrom(count), stop: () => setFrom(null) };
}

// The steps of a coding agent's sign-in while it is pending.
function AgentSteps({ image, login, notice, onPaste }) {
  const title = agentTitles[image];
  const [code, setCode] = useState('');
  if (!login?.url) return <p className="muted">Waiting for the sign-in link…</p>;
  if (login.pastes) {
    const label = login.pasteAddress ? `Address after ${title} sign-in` : 'Authentication code';
    return (
      <form
        className="svc-paste"
        onSubmit={async (e) => {
          e.preventDefault();
          if (await onPaste(code.trim())) setCode('');
        }}
      >
        <p>
          <a href={login.url} target="_blank" rel="noopener noreferrer">
            Open the {title} sign-in page
          </a>
          {login.pasteAddress
            ? ', sign in, then copy the whole address the browser ends on (it starts with http://127.0.0.1 and may not load) and paste it here. qorv-base opens it on this computer to finish.'
            : ', sign in, and paste the code it shows here.'}
        </p>
        <label>
          {label}
          <input
            value={code}
            onChange={(e) => setCode(e.target.value)}
            placeholder={login.pasteAddress ? 'http://127.0.0.1:…' : 'Authentication code'}
          />
        </label>
        <button type="submit" disabled={!code.trim()}>
          Submit
        </button>
      </form>
    );
  }
  return (
    <p>
      Open{' '}
      <a href={login.url} target="_blank" rel="noopener noreferrer">
        {login.url}
      </a>{' '}
      and enter this code: <code className="svc-code">{login.code}</code> {notice}
    </p>
  );
}

// One coding agent's sign-in: the held login, its actions and its paste.
function useAgentLogin(image, entry, reload) {
  const [held, setHeld] = useState(null);
  const [starting, setStarting] = useState(false);
  const [error, setError] = useState('');
  const login = heldLogin(entry, held);
  // A fresh status speaks for itself; the started login only bridges the wait for it.
  useEffect(() => setHeld(null), [entry]);
  const route = '/settings/agent-logins/' + enc(image);
  const start = async () => {
    if (image === 'codex' && entry?.loggedIn) {
      const ask = 'Signing Codex in again signs it out right away. It stays signed out until you finish the new sign-in. Continue?';
      if (!window.confirm(ask)) return;
    }
    setError('');
    setStarting(true);
    try {
      setHeld((await api(route, { method: 'POST' })) ?? null);
    } catch (e) {
      setError(say(e, 'Could not sign in'));
    } finally {
      setStarting(false);
      reload();
    }
  };
  const cancel = async () => {
    setError('');
    try {
      await api(route, { method: 'DELETE' });
      setHeld(null);
    } catch (e) {
      setError(say(e, 'Could not sign in'));
    }
    reload();
  };
  const paste = async (code) => {
    setError('');
    try {
      await api(route + '/code', { method: 'POST', body: { code } });
    } catch (e) {
      setError(say(e, 'Could not sign in'));
      return false;
    }
    await sleep(1500);
    reload();
    return true;
  };
  return { login, starting, error, start, cancel, paste };
}

function usePoll(active, reload) {
  const ref = useRef(reload);
  ref.current = reload;
  useEffect(() => {
    if (!active) return undefined;
    const t = setInterval(() => ref.current(), pollEvery);
    return () => clearInterval(t);
  }, [active]);
}

async function readAgentLogins() {
  const all = await api('/settings/agent-logins');
  return all && typeof all === 'object' ? all : {};
}

export function AgentCard({ image }) {
  const [entries, setEntries] = useState(undefined);
  const [readError, setReadError] = useState('');
  const reload = useCallback(async () => {
    try {
      setEntries(await readAgentLogins());
      setReadError('');
    } catch {
      setReadError('Could not check the sign-in');
    }
  }, []);
  useEffect(() => {
    reload();
  }, [reload]);
  const entry = entries?.[image] ?? noEntry;
  const a = useAgentLogin(image, entry, reload);
  const { phase, error, account } = entries === undefined ? { phase: 'loading' } : agentPhase(image, entry, a.login);
  usePoll(phase === 'pending', reload);
  const title = agentTitles[image];
  let action = null;
  if (phase === 'pending') action = <button onClick={a.cancel}>Cancel</button>;
  else if (phase !== 'unavailable' && phase !== 'loading') {
    action = (
      <button className="primary" disabled={a.starting} onClick={a.start}>
        {a.starting ? 'Starting…' : phase === 'connected' ? 'Sign in again' : 'Connect'}
      </button>
    );
  }
  const steps =
    phase === 'pending' ? (
      <AgentSteps image={image} login={a.login} notice="This card notices the sign-in by itself." onPaste={a.paste} />
    ) : null;
  return (
    <Card service={image} title={title} phase={phase} account={account} action={action} steps={steps} error={a.error || readError || error} />
  );
}

function AgentRow({ image, entry, reload }) {
  const a = useAgentLogin(image, entry, reload);
  const title = agentTitles[image];
  const pending = a.login?.state === 'pending';
  let state;
  if (!entry.installed) state = 'Not installed for this account';
  else if (entry.loggedIn) state = 'Signed in' + (entry.detail ? ' · ' + entry.detail : '');
  else state = 'Not signed in';
  let notice = 'This page notices the sign-in by itself.';
  if (image === 'codex') notice += ' Codex stays signed out until you finish here; Cancel does not bring the old login back.';
  return (
    <div className="agent-row" data-agent={image}>
      <div className="agent-row-head">
        <strong>{title}</strong> <span className="muted">{state}</span>
        {entry.installed && (
          <span className="buttons">
            {!pending && (
              <button disabled={a.starting} onClick={a.start}>
                {a.starting ? 'Starting…' : entry.loggedIn ? 'Sign in again' : 'Sign in'}
              </button>
            )}
            {pending && <button onClick={a.cancel}>Cancel</button>}
          </span>
        )}
      </div>
      {pending && <AgentSteps image={image} login={a.login} notice={notice} onPaste={a.paste} />}
      {a.login?.state === 'failed' && <p className="error">Sign-in did not finish{a.login.error ? ': ' + a.login.error : ''}</p>}
      <ErrorLine error={a.error} />
    </div>
  );
}

// The General tab's list of the four coding agents.
export function AgentSignIns() {
  const [entries, setEntries] = useState(undefined);
  const [error, setError] = useState('');
  const reload = useCallback(async () => {
    try {
      setEntries(await readAgentLogins());
      setError('');
    } catch {
      setError('Could not check agent sign-in');
    }
  }, []);
  useEffect(() => {
    reload();
  }, [reload]);
  const images = ['codex', 'claude', 'antigravity', 'grok'];
  usePoll(images.some((i) => entries?.[i]?.login?.state === 'pending'), reload);
  return (
    <div className="agent-list">
      <ErrorLine error={error} />
      {entries === undefined && !error && <p className="muted">Checking…</p>}
      {entries !== undefined &&
        images.map((image) => <AgentRow key={image} image={image} entry={entries[image] ?? noEntry} reload={reload} />)}
    </div>
  );
}

const tokenHelp = {
  github: {
    text: 'Create a fine-grained token on GitHub with only the repositories and permissions the bots need, and paste it here.',
    href: () => 'https://github.com/settings/personal-access-tokens/new',
  },
  gitlab: {
    text: 'Create a personal access token with the api scope (or read_api to only read) and paste it here.',
    href: (url) => (url.trim().replace(/\/+$/, '') || publicGitLab) + '/-/user_settings/personal_access_tokens',
  },
  cloudflare: {
    text: 'Create an API token with only the zones and permissions the bots need, and paste it here.',
    href: () => 'https://dash.cloudflare.com/profile/api-tokens',
  },
};

function TokenForm({ name, onDone, onCancel }) {
  const title = integrationTitles[name];
  const [url, setURL] = useState('');
  const [token, setToken] = useState('');
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState('');
  const help = tokenHelp[name];
  const submit = async (e) => {
    e.preventDefault();
    setBusy(true);
    setError('');
    try {
      await api('/integrations/' + enc(name), { method: 'PUT', body: { token: token.trim(), url: name === 'gitlab' ? url.trim() : '' } });
      setToken('');
      onDone();
    } catch (err) {
      setError(say(err, 'That did not work'));
    } finally {
      setBusy(false);
    }
  };
  return (
    <form className="token-form" onSubmit={submit}>
      <a href={help.href(url)} target="_blank" rel="noopener noreferrer">
        {help.text}
      </a>
      {name === 'gitlab' && (
        <label>
          GitLab address
          <input value={url} onChange={(e) => setURL(e.target.value)} placeholder={publicGitLab} />
        </label>
      )}
      <label>
        Token
        <input type="password" value={token} onChange={(e) => setToken(e.target.value)} placeholder={title + ' token'} autoComplete="off" />
      </label>
      <div className="buttons">
        <button type="submit" className="primary" disabled={busy || !token.trim()}>
          {busy ? 'Checking…' : 'Connect'}
        </button>
        <button type="button" onClick={onCancel}>
          Cancel
        </button>
      </div>
      <ErrorLine error={error} />
    </form>
  );
}

export function IntegrationCard({ name, revision = 0 }) {
  const title = integrationTitles[name];
  const [entry, setEntry] = useState(undefined);
  const [readError, setReadError] = useState('');
  const [device, setDevice] = useState(null);
  const [form, setForm] = useState(false);
  const [starting, setStarting] = useState(false);
  const [error, setError] = useState('');
  const reload = useCallback(async () => {
    try {
      const list = await api('/integrations');
      setEntry((Array.isArray(list) ? list : []).find((s) => s.name === name) ?? { name, connected: false, accounts: [] });
      setReadError('');
    } catch (e) {
      setReadError(say(e, title + ' is not available'));
    }
  }, [name, title]);
  useEffect(() => {
    reload();
  }, [reload, revision]);
  const accounts = entry?.accounts ?? [];
  const wait = useWait(reload, accounts.length);

  // A device sign-in is asked for its state every 3 s while it is pending.
  usePoll(device?.state === 'pending', async () => {
    try {
      const d = await api('/integrations/github/device');
      if (d?.state === 'pending') return setDevice(d);
      setDevice(d?.state === 'failed' ? d : null);
      reload();
    } catch (e) {
      setError(say(e, 'That did not work'));
    }
  });

  const connect = async () => {
    setError('');
    setStarting(true);
    try {
      if (entry?.signIn) {
        const ans = await api(`/integrations/${enc(name)}/sign-in`, { method: 'POST', body: { page: currentPage(), another: accounts.length > 0 } });
        if (ans?.authUrl && openOutside(ans.authUrl)) wait.start();
      } else if (name === 'github' && entry?.deviceFlow) {
        setDevice(await api('/integrations/github/device', { method: 'POST', body: {} }));
      } else setForm(true);
    } catch (e) {
      setError(say(e, 'That did not work'));
    } finally {
      setStarting(false);
    }
  };
  const cancelDevice = async () => {
    try {
      await api('/integrations/github/device', { method: 'DELETE' });
    } catch (e) {
      setError(say(e, 'That did not work'));
    }
    setDevice(null);
  };
  const disconnect = async (a) => {
    const who = a.account ? `${title} account ${a.account}` : `this ${title} account`;
    if (!window.confirm(`Disconnect ${who}? Bots lose it now. The token itself stays valid until you revoke it on ${title}.`)) return;
    setError('');
    try {
      await api(`/integrations/${enc(name)}/accounts/${enc(a.id)}`, { method: 'DELETE' });
    } catch (e) {
      setError(say(e, 'That did not work'));
    }
    reload();
  };

  if (readError && entry === undefined) {
    return <Card service={name} title={title} phase="unavailable" error={readError} />;
  }
  const phase = entry === undefined ? 'loading' : integrationPhase(entry, { device, waiting: wait.waiting });
  let action = null;
  if (device?.state === 'pending') action = <button onClick={cancelDevice}>Cancel</button>;
  else if (wait.waiting) action = <button onClick={wait.stop}>Cancel</button>;
  else if (!form && phase !== 'loading') {
    action = (
      <button className="primary" disabled={starting} onClick={connect}>
        {starting ? 'Starting…' : accounts.length ? 'Add another' : 'Connect'}
      </button>
    );
  }
  let steps = null;
  if (device?.state === 'pending') {
    steps = (
      <p>
        Open{' '}
        <a href={device.url} target="_blank" rel="noopener noreferrer">
          {device.url}
        </a>{' '}
        and enter this code: <code className="svc-code">{device.code}</code> This card notices the sign-in by itself.
      </p>
    );
  } else if (wait.waiting) {
    let text = `Finish signing in to ${title} in your browser. This card notices it by itself.`;
    if (accounts.length) {
      text +=
        name === 'github'
          ? ' Pick the other account when GitHub asks which one.'
          : ` If ${title} signs in the account you already connected, it is only renewed: sign in to ${title} as the other account first.`;
    }
    steps = <p>{text}</p>;
  } else if (form) {
    steps = (
      <TokenForm
        name={name}
        onDone={() => {
          setForm(false);
          reload();
        }}
        onCancel={() => setForm(false)}
      />
    );
  } else if (entry?.signIn && !accounts.length && phase !== 'loading') {
    steps = (
      <button className="link" onClick={() => setForm(true)}>
        {name === 'gitlab' ? 'Self-managed GitLab, or paste a token instead' : 'Paste a token instead'}
      </button>
    );
  }
  const details = accounts.length ? (
    <>
      {accounts.map((a) => (
        <div className="svc-account-row" key={a.id}>
          <strong>{a.account || '(unnamed)'}</strong>
          <span className="muted">{[gitlabAddress(a), a.via === 'token' ? 'token' : 'signed in', a.id].filter(Boolean).join(' · ')}</span>
          <button className="danger" onClick={() => disconnect(a)}>
            Disconnect
          </button>
        </div>
      ))}
      {entry?.signIn && name !== 'github' && (
        <p className="muted">
          To add another account, first sign in to {title}&apos;s site as that account.{' '}
          <button className="link" onClick={() => setForm(true)}>
            {name === 'gitlab' ? 'Add a self-managed GitLab, or paste a token' : 'Add one by pasting a token'}
          </button>
        </p>
      )}
    </>
  ) : null;
  const failed = device?.state === 'failed' ? 'Sign-in did not finish: ' + (device.error || 'try again') : '';
  return (
    <Card
      service={name}
      title={title}
      phase={phase}
      account={integrationAccount(name, entry)}
      action={action}
      details={details}
      steps={steps}
      error={error || failed || readError}
    />
  );
}

export function SlackCard({ revision = 0 }) {
  const [state, setState] = useState(undefined);
  const [readError, setReadError] = useState('');
  const [opening, setOpening] = useState(false);
  const [error, setError] = useState('');
  const reload = useCallback(async () => {
    try {
      const [workspaces, hub] = await Promise.all([api('/slack/workspaces'), api('/slack/hub')]);
      setState({ workspaces: Array.isArray(workspaces) ? workspaces : [], hub: hub ?? {} });
      setReadError('');
    } catch (e) {
      setReadError(say(e, 'Slack is not available'));
    }
  }, []);
  useEffect(() => {
    reload();
  }, [reload, revision]);
  const workspaces = state?.workspaces ?? [];
  const wait = useWait(reload, workspaces.length);
  if (readError && state === undefined) return <Card service="slack" title="Slack" phase="unavailable" error={readError} />;
  if (state === undefined) return <Card service="slack" title="Slack" phase="loading" />;
  const hubSet = !!state.hub.set;
  const phase = wait.waiting ? 'pending' : workspaces.length ? 'connected' : 'not_connected';
  const install = async () => {
    setError('');
    setOpening(true);
    try {
      const ans = await api('/slack/install', { method: 'POST', body: { page: currentPage() } });
      if (ans?.authUrl && openOutside(ans.authUrl)) wait.start();
    } catch (e) {
      setError(say(e, 'Could not start Add to Slack'));
    } finally {
      setOpening(false);
    }
  };
  let action;
  if (!hubSet) action = <button onClick={() => navigate('/settings/connectors')}>Set up the hub</button>;
  else if (wait.waiting) action = <button onClick={wait.stop}>Cancel</button>;
  else {
    action = (
      <button className="primary" disabled={opening} onClick={install}>
        {opening ? 'Opening…' : workspaces.length ? 'Add another' : 'Connect'}
      </button>
    );
  }
  let details;
  if (wait.waiting) details = <p>Finish Add to Slack in your browser. This card notices by itself.</p>;
  else if (!hubSet) details = <p>Slack connects through the hub, which has to be set once in Settings &gt; Slack.</p>;
  else if (workspaces.length) {
    details = workspaces.map((w) => (
      <div key={w.id}>
        {w.name}
        {w.state && w.state !== 'connected' ? ' · ' + w.state : ''}
      </div>
    ));
  }
  return (
    <Card
      service="slack"
      title="Slack"
      phase={phase}
      account={slackAccount(workspaces)}
      action={action}
      steps={wait.waiting || !hubSet ? details : null}
      details={wait.waiting || !hubSet ? null : details}
      error={error || readError}
    />
  );
}

export function ServiceCard({ service, revision }) {
  if (service === 'slack') return <SlackCard revision={revision} />;
  if (integrationTitles[service]) return <IntegrationCard name={service} revision={revision} />;
  if (agentTitles[service]) return <AgentCard image={service} />;
  return null;
}
