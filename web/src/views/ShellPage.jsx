import { useCallback, useEffect, useRef, useState } from 'react';
import '@xterm/xterm/css/xterm.css';
import { api, enc } from '../lib/api.js';
import { tabLabel } from '../lib/shell.js';
import { useTerminal } from './shell/useTerminal.js';
import { useShellSocket } from './shell/useShellSocket.js';
import { useTerminalInput, useTerminalScroll } from './shell/useTerminalInput.js';
import './ShellPage.css';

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

// The on-screen keyboard, as the page measures it; a change asks for a fit once it is drawn.
function useKeyboard(socket) {
  const [open, setOpen] = useState(keyboardOpen);
  useEffect(() => {
    const onInset = (e) => {
      setOpen(Number(e.detail) > 0);
      socket.current.fit?.();
    };
    window.addEventListener('qorv:keyboard-inset', onInset);
    return () => window.removeEventListener('qorv:keyboard-inset', onInset);
  }, [socket]);
  useEffect(() => {
    const frame = requestAnimationFrame(() => socket.current.fit?.());
    return () => cancelAnimationFrame(frame);
  }, [open, socket]);
  return open;
}

function TerminalView({ name, onGiveUp }) {
  const box = useRef(null);
  const surface = useRef(null);
  const st = useRef({ mods: { ctrl: false, alt: false }, scrolled: false, force: false });
  const [mods, setMods] = useState({ ctrl: false, alt: false });
  const [force, setForce] = useState(false);
  const [copyText, setCopyText] = useState(null);
  const made = useTerminal(surface);
  const { lost, socket } = useShellSocket(made, name, onGiveUp, st, box, surface, setMods);
  useTerminalInput(made, socket, surface);
  useTerminalScroll(made, socket, surface, st);
  const kbOpen = useKeyboard(socket);

  const paste = async () => {
    const term = made?.term;
    if (!term) return;
    try {
      let text = (await navigator.clipboard.readText()).replace(/\r?\n/g, '\r');
      if (term.modes.bracketedPasteMode) text = `${ESC}[200~${text}${ESC}[201~`;
      socket.current.input(text);
    } catch {
      // nothing to paste
    }
    term.focus();
  };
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
    if (key === 'copy') return made && setCopyText(bufferText(made.term));
    if (key === 'paste') return paste();
    socket.current.input?.(sends);
    if (kbOpen) made?.term.focus();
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
          <button type="button" className="primary" onClick={() => socket.current.useHere()}>
            Use it here
          </button>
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
