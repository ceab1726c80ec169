import { useEffect, useState } from 'react';
import { parseAddress } from './address.js';

function current() {
  return parseAddress(window.location.pathname, window.location.search);
}

// The view the address names, read again on every navigation.
export function useAddress() {
  const [a, setA] = useState(current);
  useEffect(() => {
    const read = () => setA(current());
    window.addEventListener('qorv-base:navigate', read);
    window.addEventListener('popstate', read);
    return () => {
      window.removeEventListener('qorv-base:navigate', read);
      window.removeEventListener('popstate', read);
    };
  }, []);
  return a;
}

export function usePageVisible() {
  const [v, setV] = useState(() => document.visibilityState !== 'hidden');
  useEffect(() => {
    const f = () => setV(document.visibilityState !== 'hidden');
    document.addEventListener('visibilitychange', f);
    return () => document.removeEventListener('visibilitychange', f);
  }, []);
  return v;
}

// A drop-down closes on a press outside it or on Escape.
export function useDismiss(open, ref, close) {
  useEffect(() => {
    if (!open) return undefined;
    const down = (e) => {
      if (ref.current && !ref.current.contains(e.target)) close();
    };
    const key = (e) => {
      if (e.key === 'Escape') close();
    };
    document.addEventListener('pointerdown', down);
    document.addEventListener('keydown', key);
    return () => {
      document.removeEventListener('pointerdown', down);
      document.removeEventListener('keydown', key);
    };
  }, [open, ref, close]);
}

// On touch screens: how much of the window the on-screen keyboard covers.
export function useKeyboardInset() {
  useEffect(() => {
    if (!window.matchMedia?.('(pointer: coarse)').matches) return undefined;
    const timers = [];
    let last = -1;
    const measure = () => {
      const vv = window.visualViewport;
      const covered = vv ? Math.max(0, Math.round(window.innerHeight - vv.height - vv.offsetTop)) : 0;
      const inset = covered > 80 ? covered : 0;
      if (inset === last) return;
      last = inset;
      const root = document.documentElement;
      root.classList.toggle('keyboard-open', inset > 0);
      root.style.setProperty('--keyboard-inset', inset + 'px');
      window.dispatchEvent(new CustomEvent('qorv:keyboard-inset', { detail: inset }));
    };
    const focus = (e) => {
      if (!e.target.matches?.('input, textarea, [contenteditable="true"]')) return;
      measure();
      for (const ms of [80, 180, 320, 600]) timers.push(setTimeout(measure, ms));
    };
    const blur = () => setTimeout(measure, 80);
    document.addEventListener('focusin', focus);
    document.addEventListener('focusout', blur);
    return () => {
      document.removeEventListener('focusin', focus);
      document.removeEventListener('focusout', blur);
      timers.forEach(clearTimeout);
    };
  }, []);
}
