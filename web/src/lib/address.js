// Page addresses: the address bar is the page's only navigation state.

function decode(s) {
  try {
    return decodeURIComponent(s);
  } catch {
    return s;
  }
}

// What a pathname and query show: { view, crew, bot, path, edit, hidden, tab }.
export function parseAddress(pathname, search = '') {
  const q = new URLSearchParams(search);
  const parts = pathname.split('/').filter((p, i) => i > 0 || p !== '');
  const head = parts[0] ?? '';
  if (head === 'browse') {
    const rest = pathname.slice('/browse'.length);
    const path = rest ? decode(rest) : '';
    return { view: 'browse', path: path && q.get('escaped') === '1' ? '%' + path : path, edit: q.get('edit') ?? '', hidden: q.get('hidden') === '1' };
  }
  if (head === 'shell') return { view: 'shell' };
  if (head === 'settings') return { view: 'settings', tab: decode(parts[1] ?? '') || 'general' };
  if (head === 'work') {
    return { view: 'work', crew: decode(parts[1] ?? ''), bot: decode(parts[2] ?? '') };
  }
  return { view: 'work', crew: '', bot: '' };
}

export function workAddress(crew, bot) {
  if (!crew) return '/work';
  return '/work/' + encodeURIComponent(crew) + (bot ? '/' + encodeURIComponent(bot) : '');
}

// Changes the address and tells the frame to read it again.
export function navigate(to, { replace = false } = {}) {
  if (replace) window.history.replaceState(null, '', to);
  else window.history.pushState(null, '', to);
  window.dispatchEvent(new Event('qorv-base:navigate'));
}
