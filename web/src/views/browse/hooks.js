// The browser's state, one concern a hook: the listing and the address, the selection and the
// clipboard, the keys.
import { useCallback, useEffect, useRef, useState } from 'react';
import { api, enc } from '../../lib/api.js';
import { navigate } from '../../lib/address.js';
import { browseAddress, childPath, isInside, itemsLabel, uniqueName } from '../../lib/files.js';

const PATH_KEY = 'qorv-base-browse-path';
const apple = typeof navigator !== 'undefined' && /Mac|iPhone|iPad/.test(navigator.platform || navigator.userAgent || '');

// Every call here shows a 401 in the error line instead of signing the page out.
export const call = (route, opts = {}) => api(route, { signedOut: false, ...opts });
export const post = (route, body) => call(route, { method: 'POST', body });
export const nameOf = (p) => p.slice(p.lastIndexOf('/') + 1);

function storedFolder() {
  try {
    return localStorage.getItem(PATH_KEY) || '';
  } catch {
    return '';
  }
}

// The folder listed, led by the address; whether 7z archives can be made.
export function useListing(home, address) {
  const [listing, setListing] = useState(null);
  const [loading, setLoading] = useState(false);
  const [error, setError] = useState('');
  const [sevenZip, setSevenZip] = useState(false);
  const listed = useRef('');
  const hidden = address.hidden;
  const edit = address.edit;

  const list = useCallback(
    async (path, { navigation = false, keepError = false } = {}) => {
      setLoading(true);
      try {
        const l = await call(`/files/list?path=${enc(path)}`);
        listed.current = l.path;
        setListing(l);
        if (!keepError) setError('');
        try {
          localStorage.setItem(PATH_KEY, l.path);
        } catch {
          // storage may be off
        }
        if (navigation) navigate(browseAddress(l.path, { hidden }));
        return l;
      } catch (e) {
        setError(e.message || 'Could not open folder');
        return null;
      } finally {
        setLoading(false);
      }
    },
    [hidden],
  );
  // After an operation: its failure stays on screen.
  const relist = useCallback(() => (listed.current ? list(listed.current, { keepError: true }) : null), [list]);

  // The address leads: the first folder, and every back or forward.
  useEffect(() => {
    const want = address.path || (listed.current ? '' : storedFolder() || home || '/');
    if (want && want !== listed.current) {
      list(want).then((l) => {
        if (l && l.path !== address.path) navigate(browseAddress(l.path, { edit, hidden }), { replace: true });
      });
    }
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [address.path]);

  useEffect(() => {
    call('/settings/files')
      .then((s) => setSevenZip(!!(s?.sevenZip && s?.sevenZipInstalled)))
      .catch(() => {});
  }, []);

  const folder = listing?.path ?? '';
  const entries = (listing?.entries ?? []).filter((e) => hidden || !e.name.startsWith('.'));
  const takenNames = () => new Set((listing?.entries ?? []).map((e) => e.name));
  return { listing, loading, error, setError, sevenZip, list, relist, folder, entries, takenNames };
}

// Selection mode, the selected paths and the clipboard of cut or copied paths (memory only).
export function useSelection({ folder, takenNames, run, asking, setError }) {
  const [selecting, setSelecting] = useState(false);
  const [selected, setSelected] = useState(() => new Set());
  const [clipboard, setClipboard] = useState(null);
  const selectedPaths = [...selected];
  const toggle = (path) =>
    setSelected((s) => {
      const n = new Set(s);
      if (n.has(path)) n.delete(path);
      else n.add(path);
      return n;
    });
  const done = () => {
    setSelecting(false);
    setSelected(new Set());
  };
  const cutOrCopy = (mode) => selectedPaths.length && setClipboard({ mode, paths: selectedPaths });
  const removeSelected = async () => {
    if (!selectedPaths.length) return;
    if (!(await asking('Delete ' + itemsLabel(selectedPaths.map(nameOf)) + '? This cannot be undone.', { confirm: 'Delete' }))) return;
    await run(async () => {
      for (const p of selectedPaths) await post('/files/delete', { path: p });
      setSelected(new Set());
    }, 'Could not delete');
  };
  const paste = async () => {
    if (!clipboard) return;
    const into = folder;
    for (const p of clipboard.paths) {
      if (isInside(into, p)) {
        setError('Cannot paste ' + nameOf(p) + ' into itself');
        return;
      }
    }
    await run(async () => {
      const taken = takenNames();
      for (const p of clipboard.paths) {
        if (clipboard.mode === 'cut' && p.slice(0, p.lastIndexOf('/')) === (into === '/' ? '' : into)) continue;
        const name = uniqueName(nameOf(p), taken);
        taken.add(name);
        await post(clipboard.mode === 'cut' ? '/files/move' : '/files/copy', { source: p, destination: childPath(into, name) });
      }
      if (clipboard.mode === 'cut') setClipboard(null);
    }, 'Could not paste');
  };

  return { selecting, setSelecting, selected, setSelected, selectedPaths, clipboard, toggle, done, cutOrCopy, removeSelected, paste };
}

// Keys, while nothing else has the keyboard.
export function useBrowseKeys(actions, { edit, ask, compress, closeMenu }) {
  const keys = useRef({});
  keys.current = { ...actions, closeMenu };
  useEffect(() => {
    const down = (e) => {
      const k = keys.current;
      if (e.key === 'Escape' && k.menu) {
        k.closeMenu();
        return;
      }
      if (edit || ask || compress) return;
      const t = e.target;
      if (t?.closest?.('input, textarea, select, [contenteditable="true"]')) return;
      const mod = apple ? e.metaKey : e.ctrlKey;
      if (mod && !e.altKey && !e.shiftKey && ['x', 'c', 'v'].includes(e.key.toLowerCase())) {
        e.preventDefault();
        if (e.key.toLowerCase() === 'v') k.paste();
        else k.cutOrCopy(e.key.toLowerCase() === 'x' ? 'cut' : 'copy');
      } else if ((!apple && e.shiftKey && e.key === 'Delete') || (apple && e.metaKey && e.shiftKey && e.key === 'Backspace')) {
        e.preventDefault();
        k.removeSelected();
      } else if (e.key === 'Escape' && k.selecting) {
        k.done();
      }
    };
    document.addEventListener('keydown', down);
    return () => document.removeEventListener('keydown', down);
  }, [edit, ask, compress]);

}
