import { useEffect, useRef, useState } from 'react';
import { api, enc } from '../../lib/api.js';
import { isMouse, withModifiers } from '../../lib/shell.js';

const coarse = () => window.matchMedia?.('(pointer: coarse)').matches;

// The shell's socket: a ticket before every attempt, retries with growing waits, the size sent
// after each open, input through the sticky modifiers. st holds the view's shared flags.
export function useShellSocket(made, name, onGiveUp, st, box, surface, setMods) {
  const [lost, setLost] = useState(false);
  const calls = useRef({});
  useEffect(() => {
    if (!made) return undefined;
    const { term, fit } = made;
    const s = st.current;
    Object.assign(s, { removed: false, lost: false, retries: 0, sent: null, ws: null });
    const send = (msg) => {
      if (s.ws && s.ws.readyState === WebSocket.OPEN) s.ws.send(JSON.stringify(msg));
    };
    const input = (d) => {
      if (!isMouse(d)) {
        d = withModifiers(d, s.mods);
        if (s.mods.ctrl || s.mods.alt) {
          s.mods = { ctrl: false, alt: false };
          setMods(s.mods);
        }
        if (s.scrolled) {
          s.scrolled = false;
          send({ t: 'scroll_cancel' });
        }
      }
      send({ t: 'in', d });
    };
    let fitTimer;
    const doFit = () => {
      clearTimeout(fitTimer);
      fitTimer = setTimeout(() => {
        if (s.removed) return;
        term.write('', () => {
          try {
            fit.fit();
          } catch {
            // hidden: the next fit catches up
          }
          term.refresh(0, term.rows - 1);
          if (!s.ws || s.ws.readyState !== WebSocket.OPEN) return;
          if (!s.sent || s.sent.cols !== term.cols || s.sent.rows !== term.rows) {
            s.sent = { cols: term.cols, rows: term.rows };
            send({ t: 'resize', cols: term.cols, rows: term.rows });
          } else send({ t: 'refresh' });
        });
      }, coarse() ? 160 : 40);
    };
    let retryTimer;
    const closed = () => {
      if (s.removed || s.lost) return;
      s.retries++;
      if (s.retries > 15) return onGiveUp();
      retryTimer = setTimeout(connect, Math.min(s.retries * 400, 4000));
    };
    const connect = async () => {
      if (s.removed || s.lost) return;
      let ticket;
      try {
        ticket = (await api(`/shells/${enc(name)}/ticket`, { method: 'POST', body: '{}' })).ticket;
      } catch (e) {
        if (e.status === 404 || e.status === 403) return onGiveUp();
        return closed();
      }
      if (s.removed || s.lost) return;
      const scheme = location.protocol === 'https:' ? 'wss' : 'ws';
      const ws = new WebSocket(`${scheme}://${location.host}/v1/shells/${enc(name)}/ws?cols=${term.cols}&rows=${term.rows}&ticket=${enc(ticket)}`);
      ws.binaryType = 'arraybuffer';
      s.ws = ws;
      ws.onopen = () => {
        s.retries = 0;
        s.sent = null;
        doFit();
      };
      ws.onmessage = (ev) => {
        if (typeof ev.data !== 'string') return term.write(new Uint8Array(ev.data));
        try {
          if (JSON.parse(ev.data).t === 'control_lost') {
            s.lost = true;
            setLost(true);
          }
        } catch {
          // not ours to read
        }
      };
      ws.onclose = () => {
        if (s.ws === ws) closed();
      };
    };

    const observer = new ResizeObserver(doFit);
    observer.observe(box.current);
    observer.observe(surface.current);
    const onVisible = () => {
      if (document.visibilityState === 'hidden') return;
      if (!s.ws || s.ws.readyState >= WebSocket.CLOSING) connect();
      else doFit();
    };
    document.addEventListener('visibilitychange', onVisible);
    window.addEventListener('pageshow', onVisible);
    calls.current = {
      send,
      input,
      fit: doFit,
      useHere: () => {
        s.lost = false;
        s.retries = 0;
        setLost(false);
        connect();
      },
    };
    connect();
    return () => {
      s.removed = true;
      clearTimeout(fitTimer);
      clearTimeout(retryTimer);
      observer.disconnect();
      document.removeEventListener('visibilitychange', onVisible);
      window.removeEventListener('pageshow', onVisible);
      s.ws?.close();
      s.ws = null;
    };
  }, [made, name, onGiveUp, st, box, surface, setMods]);
  return { lost, socket: calls };
}
