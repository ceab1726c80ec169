// The operator's unsent text per bot, kept on the base.
import { useCallback, useEffect, useRef, useState } from 'react';
import { api, botRoute, enc } from '../lib/api.js';

export function useDrafts(crew, bots) {
  const [texts, setTexts] = useState({});
  const unsent = useRef(new Map()); // bot -> text not yet stored
  const timers = useRef(new Map());
  const held = useRef({});
  held.current = texts;

  const store = useCallback(
    async (bot, text, keepalive = false) => {
      clearTimeout(timers.current.get(bot));
      timers.current.delete(bot);
      try {
        await api(botRoute(crew, bot) + '/draft', { method: 'PUT', body: { text }, keepalive });
        if (unsent.current.get(bot) === text) unsent.current.delete(bot);
      } catch {
        // kept for the next change or when the page is hidden
      }
    },
    [crew],
  );

  useEffect(() => {
    api(`/crews/${enc(crew)}/drafts`)
      .then((all) => {
        if (!all || typeof all !== 'object') return;
        setTexts((t) => {
          const next = { ...t };
          for (const [bot, text] of Object.entries(all)) if (!next[bot]) next[bot] = text;
          return next;
        });
      })
      .catch(() => {});
  }, [crew]);

  useEffect(() => {
    const flush = () => {
      for (const [bot, text] of unsent.current) store(bot, text, true);
    };
    const hidden = () => document.visibilityState === 'hidden' && flush();
    document.addEventListener('visibilitychange', hidden);
    window.addEventListener('pagehide', flush);
    return () => {
      document.removeEventListener('visibilitychange', hidden);
      window.removeEventListener('pagehide', flush);
      flush();
    };
  }, [store]);

  const set = useCallback(
    (bot, text) => {
      if ((held.current[bot] ?? '') === text) return;
      setTexts((t) => ({ ...t, [bot]: text }));
      unsent.current.set(bot, text);
      clearTimeout(timers.current.get(bot));
      if (!text) store(bot, '');
      else timers.current.set(bot, setTimeout(() => store(bot, text), 500));
    },
    [store],
  );

  return { get: (bot) => texts[bot] ?? '', set, bots };
}
