import { useCallback, useEffect, useRef, useState } from 'react';
import { Terminal } from '@xterm/xterm';
import { FitAddon } from '@xterm/addon-fit';
import { WebLinksAddon } from '@xterm/addon-web-links';
import { WebglAddon } from '@xterm/addon-webgl';
import { CanvasAddon } from '@xterm/addon-canvas';
import { Unicode11Addon } from '@xterm/addon-unicode11';
import '@xterm/xterm/css/xterm.css';
import { api, enc } from '../lib/api.js';
import { tabLabel, withModifiers } from '../lib/shell.js';
import './ShellPage.css';

const FONTS = [
  'ui-monospace', 'SF Mono', 'Menlo', 'Consolas', 'DejaVu Sans Mono', 'Noto Sans Mono CJK KR', 'Noto Sans Mono CJK JP',
  'Noto Sans Mono', 'Malgun Gothic', 'Apple SD Gothic Neo', 'Nanum Gothic Coding', 'Apple Color Emoji', 'Segoe UI Emoji',
  'Noto Color Emoji', 'monospace',
].map((f) => (f.includes(' ') ? `"${f}"` : f)).join(', ');
const MOUSE = /^\x1b\[<\d+;\d+;\d+[mM]$/;
const isMouse = (d) => MOUSE.test(d) || d.startsWith('\x1b[M');
const coarse = () => window.matchMedia?.('(pointer: coarse)').matches;

function themeColors() {
  const css = getComputedStyle(document.documentElement);
  const v = (n) => css.getPropertyValue(n).trim() || undefined;
  const dark = window.matchMedia?.('(prefers-color-scheme: dark)').matches || document.documentElement.dataset.theme === 'dark';
  return {
    background: v('--theme-bg'), foreground: v('--theme-text'), cursor: v('--theme-accent'), cursorAccent: v('--theme-bg'),
    selectionBackground: v('--theme-selection'), selectionForeground: v('--theme-text'),
    black: dark ? v('--theme-sidebar') : v('--theme-text'), red: v('--theme-danger'), brightRed: v('--theme-danger'),
    green: v('--theme-success'), brightGreen: v('--theme-success'), yellow: v('--theme-warning'), brightYellow: v('--theme-warning'),
    blue: v('--theme-accent'), brightBlue: v('--theme-accent'), magenta: v('--agent-opencode'), brightMagenta: v('--agent-opencode'),
    cyan: v('--agent-codex'), brightCyan: v('--agent-claude'), white: dark ? v('--theme-muted') : v('--theme-border'),
    brightBlack: v('--theme-muted'), brightWhite: v('--theme-text'),
  };
}

const ESC = '\x1b';
const KEYS_OPEN = [
  ['paste', '📋'], ['copy', '⧉'], ['scroll', '⇕'], ['esc', 'esc', ESC], ['tab', '⇥', '\t'], ['ctrl', '⌃'], ['alt', '⌥'],
  ['left', '←', `${ESC}[D`], ['up', '↑', `${ESC}[A`], ['down', '↓', `${ESC}[B`], ['right', '→', `${ESC}[C`],
  ['slash', '/', '/'], ['pipe', '|', '|'], ['tilde', '~', '~'], ['dash', '-', '-'], ['shiftTab', '⇧⇥', `${ESC}[Z`],
];
const KEYS_CLOSED = [
  ['copy', '⧉'], ['scroll', '⇕'], ['tab', '⇥', '\t'], ['ctrlC', '⌃C', '\x03'], ['ctrlR', '⌃R', '\x12'], ['ctrlA', '⌃A', '\x01'],
  ['ctrlE', '⌃E', '\x05'], ['ctrlU', '⌃U', '\x15'], ['ctrlW', '⌃W', '\x17'], ['up', '↑', `${ESC}[A`], ['down', '↓', `${ESC}[B`],
  ['enter', '⏎', '\r'],
];

function keyboardOpen() {
  const v = parseFloat(getComputedStyle(document.documentElement).getPropertyValue('--keyboard-inset'));
  return v > 0;
}

function bufferText(term) {
  const b = term.buffer.active;
  const lines = [];
  for (let i = 0; i < b.length; i++) {
    const line = b.getLine(i);
    if (!line) continue;
    const text = line.translateToString(true);
    if (line.isWrapped && lines.length) lines[lines.length - 1] += text;
    else lines.push(text);
  }
  return lines.join('\n').replace(/\s+$/, '');
}

function TerminalView({ name, onGiveUp }) {
  const box = useRef(null);
  const surface = useRef(null);
  const st = useRef({ mods: { ctrl: false, alt: false }, scrolled: false, force: false });
  const [lost, setLost] = useState(false);
  const [mods, setMods] = useState({ ctrl: false, alt: false });
  const [force, setForce] = useState(false);
  const [copyText, setCopyText] = useState(null);
  const [kbOpen, setKbOpen] = useState(keyboardOpen);
  const actions = useRef({});

  useEffect(() => {
    const s = st.current;
    s.removed = false;
    s.lost = false;
    s.retries = 0;
    s.sent = null;
    const term = new Terminal({
      cursorBlink: true, fontSize: 13, scrollback: 5000, convertEol: true, allowProposedApi: true, fontFamily: FONTS,
      theme: themeColors(),
    });
    s.term = term;
    const fit = new FitAddon();
    term.loadAddon(fit);
    term.loadAddon(new WebLinksAddon());
    try {
      term.loadAddon(new Unicode11Addon());
      term.unicode.activeVersion = '11';
    } catch {}
    term.open(surface.current);
    const canvas = () => {
      try {
        term.loadAddon(new CanvasAddon());
      } catch {}
    };
    try {
      const gl = new WebglAddon();
      gl.onContextLoss(() => {
        gl.dispose();
        canvas();
      });
      term.loadAddon(gl);
    } catch {
      canvas();
    }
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
          } catch {}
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
      const ws = new WebSocket(
        `${scheme}://${location.host}/v1/shells/${enc(name)}/ws?cols=${term.cols}&rows=${term.rows}&ticket=${enc(ticket)}`,
      );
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
        } catch {}
      };
      ws.onclose = () => {
        if (s.ws === ws) closed();
      };
    };
    const closed = () => {
      if (s.removed || s.lost) return;
      s.retries++;
      if (s.retries > 15) return onGiveUp();
      retryTimer = setTimeout(connect, Math.min(s.retries * 400, 4000));
    };
    term.onData(input);
    term.onBinary(input);
    term.attachCustomKeyEventHandler((e) => {
      if (e.type === 'keydown' && (e.ctrlKey || e.metaKey) && e.key === 'c' && term.hasSelection()) {
        navigator.clipboard?.writeText(term.getSelection()).catch(() => {});
        term.clearSelection();
        return false;
      }
      return true;
    });
    const onMouseUp = () => {
      if (term.hasSelection()) navigator.clipboard?.writeText(term.getSelection()).catch(() => {});
    };
    surface.current.addEventListener('mouseup', onMouseUp);

    // Scrolling asks the base: the history lives in tmux.
    let rowsSum = 0;
    let touchY = null;
    let touchAcc = 0;
    let refreshTimer;
    const rowHeight = () => Math.max(1, surface.current.clientHeight / Math.max(1, term.rows));
    const afterScroll = () => {
      clearTimeout(refreshTimer);
      refreshTimer = setTimeout(() => {
        term.clearTextureAtlas?.();
        term.refresh(0, term.rows - 1);
        send({ t: 'refresh' });
      }, 300);
    };
    const flush = setInterval(() => {
      if (rowsSum !== 0 && s.ws && s.ws.readyState === WebSocket.OPEN) {
        send({ t: 'scroll', lines: rowsSum, force: s.force });
        s.scrolled = true;
      }
      rowsSum = 0;
    }, 40);
    const onWheel = (e) => {
      e.preventDefault();
      e.stopPropagation();
      rowsSum += -Math.trunc(e.deltaY / rowHeight());
      afterScroll();
    };
    const onTouchStart = (e) => {
      touchY = e.touches[0]?.clientY ?? null;
      touchAcc = 0;
    };
    const onTouchMove = (e) => {
      if (touchY === null) return;
      e.preventDefault();
      const y = e.touches[0].clientY;
      touchAcc += touchY - y;
      touchY = y;
      const whole = Math.trunc(touchAcc / rowHeight());
      if (whole) {
        touchAcc -= whole * rowHeight();
        rowsSum += -whole;
      }
      afterScroll();
    };
    const onTouchEnd = () => {
      touchY = null;
    };
    const el = surface.current;
    el.addEventListener('wheel', onWheel, { passive: false, capture: true });
    el.addEventListener('touchstart', onTouchStart, { passive: true });
    el.addEventListener('touchmove', onTouchMove, { passive: false });
    el.addEventListener('touchend', onTouchEnd);

    const observer = new ResizeObserver(doFit);
    observer.observe(box.current);
    observer.observe(el);
    const onInset = (e) => {
      setKbOpen(Number(e.detail) > 0);
      doFit();
      requestAnimationFrame(doFit);
    };
    window.addEventListener('qorv:keyboard-inset', onInset);
    const onVisible = () => {
      if (document.visibilityState === 'hidden') return;
      if (!s.ws || s.ws.readyState >= WebSocket.CLOSING) connect();
      else doFit();
    };
    document.addEventListener('visibilitychange', onVisible);
    window.addEventListener('pageshow', onVisible);
    const themes = new MutationObserver(() => {
      term.options.theme = themeColors();
      term.clearTextureAtlas?.();
      term.refresh(0, term.rows - 1);
    });
    themes.observe(document.documentElement, { attributes: true, attributeFilter: ['data-theme'] });

    actions.current = {
      input,
      send,
      focus: () => term.focus(),
      useHere: () => {
        s.lost = false;
        s.retries = 0;
        setLost(false);
        connect();
      },
      copyView: () => setCopyText(bufferText(term)),
      paste: async () => {
        try {
          let text = (await navigator.clipboard.readText()).replace(/\r?\n/g, '\r');
          if (term.modes.bracketedPasteMode) text = `${ESC}[200~${text}${ESC}[201~`;
          input(text);
        } catch {}
        term.focus();
      },
    };
    try {
      fit.fit();
    } catch {}
    connect();
    return () => {
      s.removed = true;
      clearTimeout(fitTimer);
      clearTimeout(retryTimer);
      clearTimeout(refreshTimer);
      clearInterval(flush);
      observer.disconnect();
      themes.disconnect();
      window.removeEventListener('qorv:keyboard-inset', onInset);
      document.removeEventListener('visibilitychange', onVisible);
      window.removeEventListener('pageshow', onVisible);
      el.removeEventListener('mouseup', onMouseUp);
      el.removeEventListener('wheel', onWheel, { capture: true });
      s.ws?.close();
      s.ws = null;
      term.dispose();
    };
  }, [name, onGiveUp]);

  const press = (key, sends) => {
    const s = st.current;
    if (key === 'ctrl' || key === 'alt') {
      s.mods = { ...s.mods, [key]: !s.mods[key] };
      return setMods(s.mods);
    }
    if (key === 'scroll') {
      s.force = !s.force;
      return setForce(s.force);
    }
    if (key === 'copy') return actions.current.copyView();
    if (key === 'paste') return actions.current.paste();
    actions.current.input(sends);
    if (kbOpen) actions.current.focus();
  };
  const keys = kbOpen ? KEYS_OPEN : KEYS_CLOSED;
  const pressed = (key) => (key === 'ctrl' && mods.ctrl) || (key === 'alt' && mods.alt) || (key === 'scroll' && force);

  return (
    <div className="shell-view" ref={box}>
      <div className="shell-surface" ref={surface} />
      <div className="shell-keys" role="toolbar" aria-label="Extra keys">
        {keys.map(([key, label, sends]) => (
          <button
            key={key}
            type="button"
            tabIndex={-1}
            className={pressed(key) ? 'pressed' : ''}
            aria-pressed={pressed(key) || undefined}
            onPointerDown={(e) => e.preventDefault()}
            onClick={() => press(key, sends)}
          >
            {label}
          </button>
        ))}
      </div>
      {copyText !== null && (
        <div className="shell-copy">
          <div className="shell-copy-bar">
            <span>Select text and copy</span>
            <button type="button" onClick={() => navigator.clipboard?.writeText(copyText).catch(() => {})}>Copy all</button>
            <button type="button" onClick={() => setCopyText(null)}>Close</button>
          </div>
          <pre>{copyText}</pre>
        </div>
      )}
      {lost && (
        <div className="shell-lost">
          <p>This shell is open in another window.</p>
          <button type="button" onClick={() => actions.current.useHere()}>Use it here</button>
        </div>
      )}
    </div>
  );
}

// The base's shells as tabs, the selected one in a terminal.
export default function ShellPage({ defaultCwd = '' }) {
  const [shells, setShells] = useState(null);
  const [selected, setSelected] = useState('');
  const [error, setError] = useState('');

  const refresh = useCallback(async () => {
    try {
      const list = await api('/shells');
      setShells(list);
      setSelected((cur) => (list.some((s) => s.name === cur) ? cur : list.length ? list[list.length - 1].name : ''));
      setError('');
    } catch (e) {
      setError(e.message || 'Could not list shells');
    }
  }, []);

  useEffect(() => {
    refresh();
    const timer = setInterval(refresh, 15000);
    return () => clearInterval(timer);
  }, [refresh]);

  const create = async () => {
    try {
      const made = await api('/shells', { method: 'POST', body: { cwd: defaultCwd } });
      await refresh();
      setSelected(made.name);
    } catch (e) {
      setError(e.message || 'Could not create shell');
    }
  };
  const close = async (name) => {
    if (!window.confirm('Close this shell? Whatever runs in it ends.')) return;
    try {
      await api(`/shells/${enc(name)}`, { method: 'DELETE' });
      await refresh();
    } catch (e) {
      setError(e.message || 'Could not close shell');
    }
  };

  return (
    <div className="shell-page">
      <div className="shell-tabs" role="tablist" aria-label="Shells">
        {(shells || []).map((s) => (
          <div
            key={s.name}
            role="tab"
            aria-selected={s.name === selected}
            className={s.name === selected ? 'shell-tab selected' : 'shell-tab'}
            title={s.cwd}
            onClick={() => setSelected(s.name)}
          >
            <i className="fa fa-terminal" /> {tabLabel(s.cwd)}
            <button
              type="button"
              aria-label="Close shell"
              onClick={(e) => {
                e.stopPropagation();
                close(s.name);
              }}
            >
              <i className="fa fa-times" />
            </button>
          </div>
        ))}
        <button type="button" className="shell-new" title="New shell" aria-label="New shell" onClick={create}>
          <i className="fa fa-plus" />
        </button>
      </div>
      <div className="shell-body">
        {error && <div className="shell-error">{error}</div>}
        {shells === null && !error && <div className="loading">Loading shells…</div>}
        {shells && shells.length === 0 && (
          <div className="empty">
            <i className="fa fa-terminal fa-2x" />
            <h2>No shells yet</h2>
            <button type="button" onClick={create}>New shell</button>
          </div>
        )}
        {selected && <TerminalView key={selected} name={selected} onGiveUp={refresh} />}
      </div>
    </div>
  );
}
