// The terminal page's own text rules.

const ESC = '\x1b';

// The tab label of a shell: the last part of its folder, "~" for none.
export function tabLabel(cwd) {
  const parts = (cwd || '').split('/').filter(Boolean);
  return parts.length ? parts[parts.length - 1] : '~';
}

// The sticky modifiers applied to the first character of d.
export function withModifiers(d, mods) {
  if (!d || (!mods.ctrl && !mods.alt)) return d;
  let first = d[0];
  if (mods.ctrl && first !== ESC && first !== '\t') {
    if (first === '/' || first === '-') first = '\x1f';
    else if (first === '|') first = '\x1c';
    else if (first === '~') first = '\x1e';
    else {
      const code = first.toUpperCase().charCodeAt(0);
      if (code >= 64 && code <= 95) first = String.fromCharCode(code - 64);
    }
  }
  return (mods.alt ? ESC : '') + first + d.slice(1);
}

// What a change of the phone's text field means for the shell: one DEL for every character
// removed after the common beginning, then the added text with no-break spaces as blanks and
// line feeds as carriage returns.
export function fieldInput(prev, next) {
  const a = Array.from(prev);
  const b = Array.from(next);
  let same = 0;
  while (same < a.length && same < b.length && a[same] === b[same]) same++;
  const added = b.slice(same).join('').replace(/\u00a0/g, ' ').replace(/\n/g, '\r');
  return { dels: a.length - same, added };
}

// An iPhone, iPad or iPod, also an iPad that names itself a Macintosh but has a touch screen.
export function iosLike(nav = navigator) {
  const ua = nav.userAgent ?? '';
  return /iPhone|iPad|iPod/.test(ua) || (/Macintosh/.test(ua) && (nav.maxTouchPoints ?? 0) > 1);
}

const passKeys = new Set(['ArrowUp', 'ArrowDown', 'ArrowLeft', 'ArrowRight', 'Home', 'End', 'PageUp', 'PageDown', 'Escape', 'Tab']);

// On those devices the text field speaks for plain keys; only these still reach the terminal.
export function keyReachesTerminal(e) {
  return e.ctrlKey || e.altKey || e.metaKey || passKeys.has(e.key);
}

const MOUSE = /^\x1b\[<\d+;\d+;\d+[mM]$/;
export const isMouse = (d) => MOUSE.test(d) || d.startsWith('\x1b[M');
