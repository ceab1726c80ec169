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
