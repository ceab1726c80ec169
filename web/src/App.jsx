import { lazy, Suspense, useCallback, useEffect, useMemo, useRef, useState } from 'react';
import { useFrameStore } from './lib/frame.js';
import { api, setCSRF } from './lib/api.js';
import { navigate, parseAddress, workAddress } from './lib/address.js';
import { useAddress, useDismiss, useKeyboardInset, usePageVisible } from './lib/hooks.js';
import SignIn from './SignIn.jsx';
import BotTabs from './BotTabs.jsx';
import NewBot from './NewBot.jsx';
import Chat from './chat/Chat.jsx';
import { Sessions } from './chat/sessions.js';
import Browse from './views/Browse.jsx';
import Settings from './views/Settings.jsx';

const ShellPage = lazy(() => import('./views/ShellPage.jsx'));

export default function App() {
  const [session, setSession] = useState(undefined);
  const [hubLogin, setHubLogin] = useState(false);

  const check = useCallback(async () => {
    try {
      const s = await api('/session', { signedOut: false });
      if (!s.authenticated && s.signInURL) {
        window.location.assign(s.signInURL);
        return;
      }
      setCSRF(s.csrfToken);
      setHubLogin(!!s.hubLogin);
      setSession(s.authenticated ? s : null);
    } catch {
      setSession(null);
    }
  }, []);

  useEffect(() => {
    check();
    const out = () => setSession(null);
    window.addEventListener('qorv-base:signed-out', out);
    return () => window.removeEventListener('qorv-base:signed-out', out);
  }, [check]);

  useKeyboardInset();

  if (session === undefined) return <div className="loading">Loading qorv-base…</div>;
  if (!session) return <SignIn hubLogin={hubLogin} onSignedIn={check} />;
  return <Frame session={session} onSignedOut={() => setSession(null)} />;
}

function hubAddress(hub) {
  const raw = hub?.signedIn ? hub?.hub?.hubURL : hub?.hubURL;
  if (typeof raw !== 'string' || !/^https?:\/\//.test(raw)) return '';
  return raw.replace(/\/+$/, '');
}

function orderBots(bots, crew) {
  let order = [];
  try {
    order = JSON.parse(localStorage.getItem('qorv-base-tab-order:' + crew) || '[]');
  } catch {
    order = [];
  }
  const rank = (b) => {
    if (b.role === 'core') return -1;
    const i = Array.isArray(order) ? order.indexOf(b.name) : -1;
    return i < 0 ? Infinity : i;
  };
  return bots
    .filter((b) => !b.archivedAt)
    .sort((a, b) => rank(a) - rank(b) || (a.name < b.name ? -1 : a.name > b.name ? 1 : 0));
}

function Frame({ session, onSignedOut }) {
  const address = useAddress();
  const visible = usePageVisible();
  const [store, { crews, crewsLoaded, bots, revision, live, waiting, update, hub }] = useFrameStore();
  const [newBot, setNewBot] = useState(false);
  const [tabOrder, setTabOrder] = useState(0);
  const under = useRef('/work');

  if (address.view !== 'settings') under.current = window.location.pathname + window.location.search;
  const shown = address.view === 'settings' ? parseAddress(...splitAddress(under.current)) : address;

  const crewNames = crews.map((c) => c.name);
  const crew = crewNames.includes(shown.crew) ? shown.crew : crewNames[0] ?? '';
  const crewRecord = crews.find((c) => c.name === crew);

  useEffect(() => store.setCrew(crew), [store, crew]);
  const loadBots = store.loadBots;

  const currentBots = bots.crew === crew ? bots.list : [];
  // eslint-disable-next-line react-hooks/exhaustive-deps
  const shownBots = useMemo(() => orderBots(currentBots.slice(), crew), [currentBots, crew, tabOrder]);
  const botNames = shownBots.map((b) => b.name);
  const coordinator = shownBots.find((b) => b.role === 'core');
  const bot = botNames.includes(shown.bot) ? shown.bot : coordinator?.name ?? botNames[0] ?? '';

  // The address names what is shown.
  useEffect(() => {
    if (address.view !== 'work' || !crew || !bot) return;
    const want = workAddress(crew, bot);
    if (window.location.pathname !== want) navigate(want, { replace: true });
  }, [address.view, crew, bot]);

  // One follower of the runner's journal per running bot of the crew.
  const [sessions, setSessions] = useState(null);
  useEffect(() => {
    if (!crew) return undefined;
    const s = new Sessions(crew);
    setSessions(s);
    return () => s.stop();
  }, [crew]);
  useEffect(() => {
    if (sessions && bots.crew === crew) sessions.sync(bots.list);
  }, [sessions, bots, crew]);
  useEffect(() => {
    sessions?.setVisible(visible);
  }, [sessions, visible]);

  const baseName = hub?.signedIn ? hub?.hub?.basename ?? '' : '';
  useEffect(() => {
    document.title = baseName || 'qorv-base';
  }, [baseName]);

  const signOut = async () => {
    let ans = {};
    try {
      ans = (await api('/logout', { method: 'POST', body: {} })) ?? {};
    } catch {
      ans = {};
    }
    setCSRF('');
    if (ans.redirect) window.location.assign(ans.redirect);
    else onSignedOut();
  };

  const hubSignIn = !!hub && !hub.signedIn && !!hub.canSignIn;
  const hubLabel = hub?.signedIn ? [hub?.hub?.username, hub?.hub?.basename].filter(Boolean).join(' · ') : '';
  const settingsOpen = address.view === 'settings';

  let view;
  if (shown.view === 'browse') view = <Browse home={session.home || '/'} address={shown} />;
  else if (shown.view === 'shell') {
    view = (
      <Suspense fallback={<div className="loading">Loading the shell…</div>}>
        <ShellPage defaultCwd={session.home || ''} />
      </Suspense>
    );
  } else if (!crewsLoaded) view = <div className="loading">Loading qorv-base…</div>;
  else if (!crew) view = <div className="empty">No crew yet.</div>;
  else {
    view = (
      <Chat
        key={crew}
        crew={crew}
        crewRecord={crewRecord}
        bots={shownBots}
        allBots={currentBots}
        bot={bot}
        sessions={sessions}
        revision={revision}
        reloadBots={loadBots}
        settingsOpen={settingsOpen}
        visible={visible}
      />
    );
  }

  return (
    <div className="frame">
      <header className="head">
        <div className="brand">
          <img src="/logo.png" alt="" width="24" height="24" />
          <span>{baseName || 'qorv-base'}</span>
          <span className={'live ' + (live ? 'on' : 'off')} title={live ? 'Live updates' : 'Live updates are not connected'} />
        </div>
        <nav className="views">
          <button className={shown.view === 'browse' ? 'on' : ''} onClick={() => navigate('/browse')}>
            <i className="fa fa-folder-open-o" /> Browse
          </button>
          <button className={shown.view === 'work' ? 'on' : ''} onClick={() => navigate(workAddress(crew, bot))}>
            <i className="fa fa-comments-o" /> Crew
          </button>
        </nav>
        <AccountMenu
          session={session}
          waiting={waiting}
          update={update}
          hubSignIn={hubSignIn}
          hubLabel={hubLabel}
          hubURL={hubAddress(hub)}
          onSignOut={signOut}
        />
      </header>
      {shown.view === 'work' && crew && (
        <BotTabs
          crew={crew}
          bots={shownBots}
          current={bot}
          sessions={sessions}
          attention={!settingsOpen && visible}
          onPick={(name) => navigate(workAddress(crew, name))}
          onOrder={(names) => {
            localStorage.setItem('qorv-base-tab-order:' + crew, JSON.stringify(names));
            setTabOrder((n) => n + 1);
          }}
          onAdd={() => setNewBot(true)}
        />
      )}
      {shown.view === 'work' && bots.crew === crew && bots.warning && <div className="warning">vantrel unavailable {bots.warning}</div>}
      <main className="view">{view}</main>
      {settingsOpen && (
        <Settings
          tab={address.tab}
          onClose={() => navigate(under.current)}
          session={session}
          live={live}
          crew={crewsLoaded ? crew : ''}
          crewRecord={crewRecord}
          revision={revision}
          hubURL={hubAddress(hub)}
        />
      )}
      {newBot && (
        <NewBot
          crew={crew}
          taken={Object.keys(crewRecord?.agents ?? {}).concat(currentBots.map((b) => b.name))}
          onClose={() => setNewBot(false)}
          onAdded={async (name) => {
            setNewBot(false);
            await loadBots();
            navigate(workAddress(crew, name));
          }}
        />
      )}
    </div>
  );
}

function splitAddress(a) {
  const q = a.indexOf('?');
  return q < 0 ? [a, ''] : [a.slice(0, q), a.slice(q)];
}

function AccountMenu({ session, waiting, update, hubSignIn, hubLabel, hubURL, onSignOut }) {
  const [open, setOpen] = useState(false);
  const ref = useRef(null);
  useDismiss(open, ref, () => setOpen(false));
  const user = session.username || 'operator';
  const badge = waiting > 0 ? String(waiting) : update ? '↑' : hubSignIn ? '!' : '';
  const go = (to) => {
    setOpen(false);
    navigate(to);
  };
  return (
    <div className="account" ref={ref}>
      <button className="avatar" aria-label="Account" onClick={() => setOpen(!open)}>
        {user.slice(0, 1).toUpperCase()}
        {badge && <span className="badge">{badge}</span>}
      </button>
      {open && (
        <div className="menu" role="menu">
          <div className="who">
            <strong>{user}</strong>
            <span>{session.home}</span>
          </div>
          {hubLabel && <div className="hubline">Quorvel: {hubLabel}</div>}
          {!hubLabel && hubSignIn && <div className="hubline">This base is not connected to a Quorvel hub account.</div>}
          {hubURL && (
            <a role="menuitem" href={hubURL} target="_blank" rel="noopener noreferrer" onClick={() => setOpen(false)}>
              <i className="fa fa-globe" /> Quorvel Hub
            </a>
          )}
          <button role="menuitem" onClick={() => go('/shell')}>
            <i className="fa fa-terminal" /> Shell
          </button>
          <button role="menuitem" onClick={() => window.location.reload()}>
            <i className="fa fa-refresh" /> Reload
          </button>
          {hubSignIn && (
            <button role="menuitem" onClick={() => go('/settings/general')}>
              <i className="fa fa-link" /> Connect to Quorvel…
            </button>
          )}
          {update && (
            <button role="menuitem" onClick={() => go('/settings/general')}>
              <i className="fa fa-arrow-circle-up" /> Update available
            </button>
          )}
          {waiting > 0 && (
            <button role="menuitem" onClick={() => go('/settings/connectors')}>
              <i className="fa fa-envelope-o" /> Mail waiting ({waiting})
            </button>
          )}
          <button role="menuitem" onClick={() => go('/settings/general')}>
            <i className="fa fa-cog" /> Settings
          </button>
          {session.login && (
            <button role="menuitem" onClick={onSignOut}>
              <i className="fa fa-sign-out" /> Sign out
            </button>
          )}
        </div>
      )}
    </div>
  );
}
