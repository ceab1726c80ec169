import { useEffect, useState } from 'react';
import { Terminal } from '@xterm/xterm';
import { FitAddon } from '@xterm/addon-fit';
import { WebLinksAddon } from '@xterm/addon-web-links';
import { WebglAddon } from '@xterm/addon-webgl';
import { CanvasAddon } from '@xterm/addon-canvas';
import { Unicode11Addon } from '@xterm/addon-unicode11';
import { isDark } from '../../lib/themes.js';

const FONTS = [
  'ui-monospace', 'SF Mono', 'Menlo', 'Consolas', 'DejaVu Sans Mono', 'Noto Sans Mono CJK KR', 'Noto Sans Mono CJK JP',
  'Noto Sans Mono', 'Malgun Gothic', 'Apple SD Gothic Neo', 'Nanum Gothic Coding', 'Apple Color Emoji', 'Segoe UI Emoji',
  'Noto Color Emoji', 'monospace',
].map((f) => (f.includes(' ') ? `"${f}"` : f)).join(', ');

export function themeColors() {
  const css = getComputedStyle(document.documentElement);
  const v = (n) => css.getPropertyValue(n).trim() || undefined;
  const dark = isDark(document.documentElement.dataset.theme);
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

export const repaint = (term) => {
  term.clearTextureAtlas?.();
  term.refresh(0, term.rows - 1);
};

// The terminal in its surface: add-ons, renderer, the page's theme. Null until it is open.
export function useTerminal(surface) {
  const [made, setMade] = useState(null);
  useEffect(() => {
    // Every byte comes from tmux, itself a terminal: it sends CR LF for a new line, and a bare
    // LF means cursor down (its scroll marker relies on it), so line ends are not converted.
    const term = new Terminal({
      cursorBlink: true, fontSize: 13, scrollback: 5000, convertEol: false, allowProposedApi: true, fontFamily: FONTS,
      theme: themeColors(),
    });
    const fit = new FitAddon();
    term.loadAddon(fit);
    term.loadAddon(new WebLinksAddon());
    try {
      term.loadAddon(new Unicode11Addon());
      term.unicode.activeVersion = '11';
    } catch {
      // the default widths do
    }
    term.open(surface.current);
    const canvas = () => {
      try {
        term.loadAddon(new CanvasAddon());
      } catch {
        // the DOM renderer stays
      }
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
    const themes = new MutationObserver(() => {
      term.options.theme = themeColors();
      repaint(term);
    });
    themes.observe(document.documentElement, { attributes: true, attributeFilter: ['data-theme'] });
    try {
      fit.fit();
    } catch {
      // not laid out yet: the first resize fits it
    }
    setMade({ term, fit });
    return () => {
      themes.disconnect();
      term.dispose();
    };
  }, [surface]);
  return made;
}
