// Following the runner journals of a crew's running bots through the base.
import { useSyncExternalStore } from 'react';
import { api, botRoute, streamLines } from '../lib/api.js';
import { Folder, foldAll, parseLine, requestKey } from '../lib/journal.js';

export const PAGE = 300;

function sleep(ms, signal) {
  return new Promise((resolve) => {
    const t = setTimeout(resolve, ms);
    signal.addEventListener('abort', () => {
      clearTimeout(t);
      resolve();
    });
  });
}

class Follow {
  constructor(sessions, bot) {
    this.sessions = sessions;
    this.crew = sessions.crew;
    this.bot = bot.name;
    this.instance = bot.instance;
    this.sessionId = bot.sessionId ?? '';
    this.clear();
  }

  clear() {
    this.events = [];
    this.highest = -1;
    this.oldest = -1;
    this.more = false;
    this.snapshot = null;
    this.folder = new Folder({ bot: this.bot, crew: this.crew });
    this.items = [];
    this.lastEventAt = 0;
  }

  route() {
    return botRoute(this.crew, this.bot);
  }

  start() {
    this.abort = new AbortController();
    this.run(this.abort.signal);
  }

  stop() {
    this.abort?.abort();
  }

  restart() {
    this.stop();
    this.clear();
    this.changed();
    this.start();
  }

  changed() {
    this.items = this.folder.items.slice();
    this.sessions.changed();
  }

  applySnapshot(snap) {
    if (!snap || typeof snap !== 'object') return false;
    if (typeof snap.lastSequence === 'number' && snap.lastSequence < this.highest) return true;
    this.snapshot = snap;
    if (snap.turn === 'idle') this.folder.settle();
    const pending = Array.isArray(snap.pendingRequests) ? snap.pendingRequests : [];
    this.folder.keepPermissions(new Set(pending.map((r) => String(r.id))));
    for (const r of pending) if (r.payload) this.folder.fold(r.payload);
    this.changed();
    return false;
  }

  async refresh(signal) {
    let snap;
    try {
      snap = await api(this.route() + '/state', { signal });
    } catch {
      return; // a failed refresh is ignored
    }
    if (signal.aborted) return;
    if (this.applySnapshot(snap)) this.restart();
  }

  // A refresh 250 ms after a runner event, one per burst.
  soon() {
    if (this.refreshing) return;
    this.refreshing = setTimeout(() => {
      this.refreshing = null;
      if (this.abort && !this.abort.signal.aborted) this.refresh(this.abort.signal);
    }, 250);
  }

  line(text) {
    const e = parseLine(text);
    if (!e) return false;
    if (this.events.length && e.sequence <= this.highest) return false;
    this.events.push(e);
    this.highest = Math.max(this.highest, e.sequence);
    this.lastEventAt = Date.now();
    this.folder.fold(e.payload);
    if (typeof e.payload?.method === 'string' && e.payload.method.startsWith('vantrel/')) this.soon();
    return true;
  }

  async run(signal) {
    await this.refresh(signal);
    while (!signal.aborted) {
      try {
        const first = this.events.length === 0;
        const q = first ? `limit=${PAGE}` : `since=${this.highest}`;
        let n = 0;
        let lowest = Infinity;
        await streamLines(`${this.route()}/events?${q}`, (l) => {
          const e = parseLine(l);
          if (e) {
            n++;
            lowest = Math.min(lowest, e.sequence);
          }
          this.line(l);
        }, { signal });
        if (first) {
          this.oldest = lowest === Infinity ? -1 : lowest;
          this.more = n >= PAGE;
        }
        this.changed();
        let pending = null;
        await streamLines(
          `${this.route()}/events?since=${Math.max(this.highest, 0)}&follow=true`,
          (l) => {
            if (this.line(l) && !pending) {
              // Redraw at most once a frame while a stream pours in.
              pending = setTimeout(() => {
                pending = null;
                this.changed();
              }, 30);
            }
          },
          { signal },
        );
        if (pending) clearTimeout(pending);
        this.changed();
      } catch {
        // retried below
      }
      if (signal.aborted) return;
      await sleep(1000, signal);
    }
  }

  async earlier() {
    if (!this.more || this.oldest < 0 || this.loadingEarlier) return;
    this.loadingEarlier = true;
    try {
      const got = [];
      await streamLines(`${this.route()}/events?before=${this.oldest}&limit=${PAGE}`, (l) => {
        const e = parseLine(l);
        if (e && e.sequence < this.oldest) got.push(e);
      });
      got.sort((a, b) => a.sequence - b.sequence);
      this.more = got.length >= PAGE;
      if (got.length) this.oldest = got[0].sequence;
      this.events = got.concat(this.events);
      const sent = this.folder.items.filter((i) => i.pending);
      this.folder = foldAll(this.events, { bot: this.bot, crew: this.crew });
      for (const i of sent) this.folder.add(i);
      if (this.snapshot) this.applySnapshot(this.snapshot);
      this.changed();
    } catch {
      // the button stays for another try
    } finally {
      this.loadingEarlier = false;
    }
  }
}

export class Sessions {
  constructor(crew) {
    this.crew = crew;
    this.follows = new Map();
    this.listeners = new Set();
    this.version = 0;
    this.visible = true;
    this.watched = '';
    this.watchTimer = setInterval(() => this.check(), 10000);
    this.onShow = (e) => {
      if (e.type === 'pageshow' && !e.persisted) return;
      if (e.type === 'visibilitychange' && document.visibilityState === 'hidden') return;
      this.restartAll();
    };
    document.addEventListener('visibilitychange', this.onShow);
    window.addEventListener('pageshow', this.onShow);
  }

  subscribe = (fn) => {
    this.listeners.add(fn);
    return () => this.listeners.delete(fn);
  };

  getVersion = () => this.version;

  changed() {
    this.version++;
    for (const fn of this.listeners) fn();
  }

  get(instance) {
    return this.follows.get(instance);
  }

  // Starts a follower for each running bot, drops those that stopped or changed sessions.
  sync(bots) {
    const running = new Map(bots.filter((b) => b.running && b.instance).map((b) => [b.instance, b]));
    for (const [inst, f] of this.follows) {
      const b = running.get(inst);
      if (!b) {
        f.stop();
        this.follows.delete(inst);
        this.changed();
      } else if ((b.sessionId ?? '') !== f.sessionId) {
        f.sessionId = b.sessionId ?? '';
        f.restart();
      }
    }
    for (const [inst, b] of running) {
      if (this.follows.has(inst)) continue;
      const f = new Follow(this, b);
      this.follows.set(inst, f);
      f.start();
    }
  }

  setVisible(v) {
    this.visible = v;
  }

  watch(instance) {
    this.watched = instance;
    this.watchSeen = -1;
  }

  // The bot on screen: a journal that moved on without a word to us means the follow is stuck.
  async check() {
    if (!this.visible) return;
    const f = this.follows.get(this.watched);
    if (!f || !f.abort) return;
    const before = f.highest;
    await f.refresh(f.abort.signal);
    const stuck = f.snapshot && f.snapshot.lastSequence > f.highest && this.watchSeen === before && f.highest === before;
    this.watchSeen = f.highest;
    if (stuck) this.restartAll();
  }

  restartAll() {
    for (const f of this.follows.values()) f.restart();
  }

  stop() {
    clearInterval(this.watchTimer);
    document.removeEventListener('visibilitychange', this.onShow);
    window.removeEventListener('pageshow', this.onShow);
    for (const f of this.follows.values()) f.stop();
    this.follows.clear();
  }
}

const none = () => () => {};
const zero = () => 0;

export function useSessions(sessions) {
  return useSyncExternalStore(sessions?.subscribe ?? none, sessions?.getVersion ?? zero);
}

export { requestKey };
