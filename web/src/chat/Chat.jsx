import { memo, useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState } from 'react';
import { api, botRoute, enc } from '../lib/api.js';
import { navigate, workAddress } from '../lib/address.js';
import { mailItem, mergeEarlier, mergeNewest } from '../lib/mailbox.js';
import { randomId } from '../lib/journal.js';
import { useSessions } from './sessions.js';
import { Item } from './Items.jsx';
import Head from './Head.jsx';
import Composer from './Composer.jsx';
import { useDrafts } from './drafts.js';

const MAIL_PAGE = 50;
const WINDOW = 150;

function useMailbox(crew, bot, revision, active) {
  const [state, setState] = useState({ bot: '', list: [], more: false, loaded: false });
  const counter = useRef(0);
  const held = state.bot === bot ? state : { bot, list: [], more: false, loaded: false };
  const load = useCallback(async () => {
    if (!bot) return;
    const n = ++counter.current;
    try {
      const page = await api(`/crews/${enc(crew)}/messages?agent=${enc(bot)}&limit=${MAIL_PAGE}`);
      if (n !== counter.current) return; // a newer answer is already shown
      const list = Array.isArray(page) ? page : [];
      setState((s) => {
        const prev = s.bot === bot ? s.list : [];
        const merged = mergeNewest(prev, list);
        const restarted = !list.length || !prev.some((m) => m.id === list[0].id);
        return { bot, list: merged, more: restarted ? list.length >= MAIL_PAGE : s.more, loaded: true };
      });
    } catch {
      // the items shown stay
    }
  }, [crew, bot]);
  useEffect(() => {
    if (!active) return undefined;
    load();
    const t = setInterval(load, 5000);
    return () => clearInterval(t);
  }, [load, active, revision]);
  const earlier = useCallback(async () => {
    const first = held.list[0];
    if (!first) return;
    try {
      const page = await api(`/crews/${enc(crew)}/messages?agent=${enc(bot)}&limit=${MAIL_PAGE}&before=${enc(first.id)}`);
      const list = Array.isArray(page) ? page : [];
      setState((s) => (s.bot === bot ? { ...s, list: mergeEarlier(s.list, list), more: list.length >= MAIL_PAGE } : s));
    } catch {
      // another try with the next scroll
    }
  }, [crew, bot, held.list]);
  return { ...held, load, earlier };
}

// The conversation alone, so that typing in the composer does not walk every item.
const Items = memo(function Items({ drawn, names, crew, queuedTurns, onAnswer }) {
  return drawn.map((it) => (
    <Item key={it.id} item={it} v={it.v} names={names} crew={crew} queued={!!(it.turnId && queuedTurns.has(it.turnId))} onAnswer={onAnswer} />
  ));
});

export default function Chat({ crew, bots, allBots, bot: botName, sessions, revision, reloadBots, settingsOpen, visible }) {
  useSessions(sessions);
  const bot = bots.find((b) => b.name === botName);
  const follow = bot?.running ? sessions?.get(bot.instance) : undefined;
  const [views, setViews] = useState({});
  const view = views[botName] ?? (bot?.running ? 'session' : 'mailbox');
  const mailbox = useMailbox(crew, botName, revision, view === 'mailbox' || !bot?.running);
  const drafts = useDrafts(crew, allBots);
  const [notes, setNotes] = useState([]); // system items of this page (send failures)

  useEffect(() => {
    if (follow) sessions.watch(bot.instance);
  }, [follow, sessions, bot?.instance]);

  const names = useMemo(() => Object.fromEntries(allBots.map((b) => [b.name, b.displayName || b.name])), [allBots]);
  const snapshot = follow?.snapshot;
  const queuedTurns = useMemo(() => new Set((snapshot?.queue ?? []).map((q) => q.id)), [snapshot]);
  const working = !!(bot?.running && snapshot && snapshot.turn && snapshot.turn !== 'idle');
  const waitingAnswer = (snapshot?.pendingRequests?.length ?? 0) > 0;

  const sessionView = view === 'session' && !!follow;
  const mailItems = useMemo(() => mailbox.list.map((m) => mailItem(m, crew)), [mailbox.list, crew]);
  const items = sessionView ? follow.items : mailItems;
  const more = sessionView ? follow.more : mailbox.more;
  const all = useMemo(() => {
    const mine = notes.filter((n) => n.bot === botName);
    return mine.length ? items.concat(mine) : items;
  }, [items, notes, botName]);

  // Only the newest items are drawn until the operator scrolls up.
  const [windowSize, setWindowSize] = useState(WINDOW);
  useEffect(() => setWindowSize(WINDOW), [botName, view]);
  const drawn = useMemo(() => (all.length > windowSize ? all.slice(all.length - windowSize) : all), [all, windowSize]);

  const scroller = useRef(null);
  const pinned = useRef(true);
  const keep = useRef(null);
  const [far, setFar] = useState(false);

  // Earlier items went in above: the view keeps what the operator was looking at.
  useLayoutEffect(() => {
    const el = scroller.current;
    if (!el) return;
    if (keep.current) {
      if (drawn[0]?.id !== keep.current.first) {
        el.scrollTop = el.scrollHeight - keep.current.fromBottom;
        keep.current = null;
      }
    } else if (pinned.current) el.scrollTop = el.scrollHeight;
  });
  useEffect(() => {
    pinned.current = true;
  }, [botName, view]);

  const loadEarlier = async () => {
    const el = scroller.current;
    const mark = { first: drawn[0]?.id, fromBottom: el ? el.scrollHeight - el.scrollTop : 0 };
    keep.current = mark;
    if (all.length > windowSize) {
      setWindowSize((w) => w + WINDOW);
      return;
    }
    if (view === 'session' && follow) await follow.earlier();
    else await mailbox.earlier();
    // Nothing came before: nothing to keep in place.
    setTimeout(() => {
      if (keep.current === mark) keep.current = null;
    }, 100);
  };
  const onScroll = () => {
    const el = scroller.current;
    const fromBottom = el.scrollHeight - el.scrollTop - el.clientHeight;
    pinned.current = fromBottom < 40;
    setFar(fromBottom > 400);
    if (el.scrollTop < 200 && (more || all.length > windowSize) && !keep.current) loadEarlier();
  };

  const answerPermission = useCallback(async (item, optionId) => {
    try {
      await api(botRoute(crew, botName) + '/exec', {
        method: 'POST',
        body: { jsonrpc: '2.0', id: item.requestId, result: { outcome: { outcome: 'selected', optionId } } },
      });
      follow?.folder.change(item, { role: 'system', text: 'Permission response: ' + optionId, options: undefined });
      follow?.changed();
    } catch (e) {
      window.alert(e.message || 'Could not answer permission');
    }
  }, [crew, botName, follow]);

  const cancelTurn = async () => {
    api(botRoute(crew, botName) + '/turns/cancel', { method: 'POST', body: { clearQueue: false } }).catch(() => {});
    if (follow) {
      follow.folder.failTools();
      if (follow.snapshot) follow.snapshot = { ...follow.snapshot, turn: 'cancelling' };
      follow.changed();
    }
  };

  const sending = useRef(false);
  const send = async (text, images) => {
    if (sending.current || (!text.trim() && !images.length) || !bot) return false;
    sending.current = true;
    const interrupt = working;
    drafts.set(botName, '');
    pinned.current = true;
    let shown = null;
    if (bot.running && follow) {
      shown = follow.folder.add({ id: 'pending-' + randomId(), role: 'user', text, images: images.map((i) => i.preview), pending: true });
      follow.changed();
    }
    const body = { from: 'operator', to: botName, body: text };
    if (interrupt) body.interrupt = true;
    if (images.length) body.images = images.map(({ name, mimeType, data }) => ({ name, mimeType, data }));
    let ok = true;
    const sent = (id) => {
      if (!shown || !follow) return;
      follow.folder.settleSent(shown, id);
      follow.changed();
    };
    try {
      const m = await api(`/crews/${enc(crew)}/messages`, { method: 'POST', body });
      sent(m?.id);
    } catch (e) {
      const stored = e.body?.message && typeof e.body.message === 'object' ? e.body.message : null;
      if (stored?.id) sent(stored.id);
      else {
        ok = false;
        drafts.set(botName, text);
        if (shown && follow) {
          follow.folder.dropSent(shown);
          follow.changed();
        }
      }
      setNotes((n) => n.concat({ id: randomId(), role: 'system', text: e.message || 'Send failed', bot: botName, v: 0 }));
      if (!bot.running) window.alert(e.message || 'Send failed');
    } finally {
      sending.current = false;
      reloadBots();
      mailbox.load();
    }
    return ok;
  };

  if (!bot) return <div className="empty">{bots.length ? '' : 'Loading the crew…'}</div>;
  const core = bot.role === 'core';
  const display = bot.displayName || bot.name;

  let top = null;
  if (all.length > windowSize || more) {
    top = (
      <button className="earlier" onClick={loadEarlier}>
        Load earlier messages
      </button>
    );
  } else if (all.length) {
    top =
      view === 'session' && follow ? (
        <div className="start-note">
          This session starts here.{' '}
          <a
            href="#mailbox"
            onClick={(e) => {
              e.preventDefault();
              setViews((v) => ({ ...v, [botName]: 'mailbox' }));
            }}
          >
            Earlier mail is in the mailbox view.
          </a>
        </div>
      ) : (
        <div className="start-note">The mailbox starts here.</div>
      );
  }

  let empty = null;
  if (!all.length && (view !== 'mailbox' || mailbox.loaded || follow)) {
    empty = core ? (
      <div className="welcome">
        <h2>What should the crew work on?</h2>
        <p>
          This is your operator bot. It is always running, hands code and long analysis to the other bots, and can add, change, or archive them
          when you ask.
        </p>
      </div>
    ) : (
      <div className="welcome">
        <h2>Talk to {display}</h2>
        <p>
          {display}
          {bot.running ? ' answers you here. Teammates reach it through qorv_base_send.' : ' is stopped. A message starts it.'}
        </p>
      </div>
    );
  }

  return (
    <div className="chat">
      <Head
        crew={crew}
        bot={bot}
        snapshot={snapshot}
        view={view}
        onView={(v) => setViews((s) => ({ ...s, [botName]: v }))}
        onSnapshot={(snap) => follow?.applySnapshot(snap)}
        reloadBots={reloadBots}
        onDeleted={() => navigate(workAddress(crew, ''))}
      />
      <div className="conversation" ref={scroller} onScroll={onScroll}>
        {top}
        {empty}
        <Items drawn={drawn} names={names} crew={crew} queuedTurns={queuedTurns} onAnswer={answerPermission} />
        {view === 'session' && working && !waitingAnswer && <div className="running">Running…</div>}
      </div>
      {far && (
        <button
          className="latest"
          onClick={() => {
            pinned.current = true;
            scroller.current.scrollTop = scroller.current.scrollHeight;
          }}
        >
          <i className="fa fa-arrow-down" /> Latest
        </button>
      )}
      <Composer
        key={crew + '/' + botName}
        bot={bot}
        display={display}
        draft={drafts.get(botName)}
        onDraft={(t) => drafts.set(botName, t)}
        working={working && !waitingAnswer}
        onSend={send}
        onCancel={cancelTurn}
        blocked={settingsOpen || !visible}
      />
    </div>
  );
}
