import { useEffect } from 'react';
import { fieldInput, iosLike, isMouse, keyReachesTerminal } from '../../lib/shell.js';
import { repaint } from './useTerminal.js';

// Keys, pastes and mouse reports to the shell; on iPhones and iPads the hidden text field is
// read instead, since their keyboards edit it (autocorrection, dictation) rather than send keys.
export function useTerminalInput(made, socket, surface) {
  useEffect(() => {
    if (!made) return undefined;
    const { term } = made;
    const el = surface.current;
    const ios = iosLike();
    // On those devices only the keys let through to the terminal (and mouse reports) speak for it.
    let keyPassed = false;
    const data = term.onData((d) => {
      if (!ios || keyPassed || isMouse(d)) socket.current.input(d);
    });
    const binary = term.onBinary((d) => socket.current.input(d));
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
    el.addEventListener('mouseup', onMouseUp);
    if (!ios) {
      return () => {
        data.dispose();
        binary.dispose();
        el.removeEventListener('mouseup', onMouseUp);
      };
    }
    let prev = '';
    const field = (e) => e.target === term.textarea;
    const onInput = (e) => {
      if (!field(e)) return;
      e.stopPropagation();
      const value = term.textarea.value;
      const { dels, added } = fieldInput(prev, value);
      if (dels) socket.current.input('\x7f'.repeat(dels));
      if (added) socket.current.input(added);
      if (value.includes('\n')) term.textarea.value = '';
      prev = term.textarea.value;
    };
    const onKey = (e) => {
      if (!field(e)) return;
      if (!keyReachesTerminal(e)) return e.stopPropagation();
      keyPassed = true;
      setTimeout(() => (keyPassed = false));
    };
    const onFocus = (e) => {
      if (field(e)) prev = term.textarea.value;
    };
    el.addEventListener('input', onInput, true);
    el.addEventListener('keydown', onKey, true);
    el.addEventListener('keypress', onKey, true);
    el.addEventListener('focusin', onFocus, true);
    return () => {
      data.dispose();
      binary.dispose();
      el.removeEventListener('mouseup', onMouseUp);
      el.removeEventListener('input', onInput, true);
      el.removeEventListener('keydown', onKey, true);
      el.removeEventListener('keypress', onKey, true);
      el.removeEventListener('focusin', onFocus, true);
    };
  }, [made, socket, surface]);
}

// Wheel and touch ask the base to scroll: the history lives in tmux.
export function useTerminalScroll(made, socket, surface, st) {
  useEffect(() => {
    if (!made) return undefined;
    const { term } = made;
    const el = surface.current;
    const s = st.current;
    let rowsSum = 0;
    let touchY = null;
    let touchAcc = 0;
    let refreshTimer;
    const rowHeight = () => Math.max(1, el.clientHeight / Math.max(1, term.rows));
    const afterScroll = () => {
      clearTimeout(refreshTimer);
      refreshTimer = setTimeout(() => {
        repaint(term);
        socket.current.send({ t: 'refresh' });
      }, 300);
    };
    const flush = setInterval(() => {
      if (rowsSum !== 0 && s.ws && s.ws.readyState === WebSocket.OPEN) {
        socket.current.send({ t: 'scroll', lines: rowsSum, force: s.force });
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
      if (touchY !== null) afterScroll();
      touchY = null;
    };
    const scrolled = term.onScroll(afterScroll);
    el.addEventListener('wheel', onWheel, { passive: false, capture: true });
    el.addEventListener('touchstart', onTouchStart, { passive: true });
    el.addEventListener('touchmove', onTouchMove, { passive: false });
    el.addEventListener('touchend', onTouchEnd);
    return () => {
      clearTimeout(refreshTimer);
      clearInterval(flush);
      scrolled.dispose();
      el.removeEventListener('wheel', onWheel, { capture: true });
      el.removeEventListener('touchstart', onTouchStart);
      el.removeEventListener('touchmove', onTouchMove);
      el.removeEventListener('touchend', onTouchEnd);
    };
  }, [made, socket, surface, st]);
}
