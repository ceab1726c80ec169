import { useEffect, useState, useSyncExternalStore } from 'react';
import { api, enc } from './api.js';

const byName = (a, b) => (a.name < b.name ? -1 : a.name > b.name ? 1 : 0);

// The frame's lists, read from the base and kept fresh: crews, the current crew's bots, the
// mails waiting, the update badge and the hub account, with the live-update revision.
export class FrameStore {
  constructor() {
    this.state = {
      crews: [],
      crewsLoaded: false,
      bots: { crew: '', list: [], warning: '' },
      revision: 0,
      live: false,
      waiting: 0,
      update: false,
      hub: null,
    };
    this.listeners = new Set();
    this.crew = '';
    this.timers = [];
  }

  subscribe = (fn) => {
    this.listeners.add(fn);
    return () => this.listeners.delete(fn);
  };

  getSnapshot = () => this.state;

  set(change) {
    this.state = { ...this.state, ...change };
    for (const fn of this.listeners) fn();
  }

  // Failed background reads leave the previous values; a failed crew list shows no crews.
  loadCrews = async () => {
    try {
      const list = await api('/crews');
      this.set({ crews: (Array.isArray(list) ? list : []).slice().sort(byName), crewsLoaded: true });
    } catch {
      this.set({ crews: [], crewsLoaded: true });
    }
  };

  loadBots = async () => {
    const crew = this.crew;
    if (!crew) return;
    try {
      const ans = await api(`/crews/${enc(crew)}/agents`);
      if (crew === this.crew) this.set({ bots: { crew, list: Array.isArray(ans?.agents) ? ans.agents : [], warning: ans?.vantrel ?? '' } });
    } catch {
      // the previous list stays
    }
  };

  loadWaiting = async () => {
    try {
      const list = await api('/outbound');
      this.set({ waiting: (Array.isArray(list) ? list : []).filter((m) => m.status === 'pending').length });
    } catch {
      // the previous count stays
    }
  };

  loadUpdate = async () => {
    try {
      this.set({ update: !!(await api('/update'))?.available });
    } catch {
      // the previous state stays
    }
  };

  // The current crew's bots: at once, then every 5 s.
  setCrew(crew) {
    if (crew === this.crew) return;
    this.crew = crew;
    clearInterval(this.botTimer);
    this.loadBots();
    this.botTimer = setInterval(this.loadBots, 5000);
  }

  // Everything that runs while a session exists; the returned function ends it.
  start() {
    this.loadCrews();
    this.loadWaiting();
    this.loadUpdate();
    api('/hub')
      .then((h) => this.set({ hub: h ?? null }))
      .catch(() => {});
    const updates = setInterval(this.loadUpdate, 30 * 60 * 1000);
    // A burst of live updates leads to one reload, 200 ms after its first.
    const es = new EventSource('/v1/events');
    let pending = null;
    es.addEventListener('ready', () => this.set({ live: true }));
    es.addEventListener('update', () => {
      if (!this.state.live) this.set({ live: true });
      if (pending) return;
      pending = setTimeout(() => {
        pending = null;
        this.set({ revision: this.state.revision + 1 });
        this.loadCrews();
        this.loadBots();
        this.loadWaiting();
        this.loadUpdate();
      }, 200);
    });
    es.onerror = () => this.set({ live: false });
    return () => {
      es.close();
      clearTimeout(pending);
      clearInterval(updates);
      clearInterval(this.botTimer);
      this.crew = '';
    };
  }
}

// The frame's store for the life of the signed-in frame.
export function useFrameStore() {
  const [store] = useState(() => new FrameStore());
  useEffect(() => store.start(), [store]);
  return [store, useSyncExternalStore(store.subscribe, store.getSnapshot)];
}
