import { useCallback, useEffect, useRef, useState } from 'react';

// A read that runs at once and whenever `again` changes; an answer older than the newest is dropped.
export function useLoad(read, again) {
  const [state, setState] = useState({ value: undefined, error: '', loaded: false });
  const counter = useRef(0);
  const readRef = useRef(read);
  readRef.current = read;
  const load = useCallback(async () => {
    const n = ++counter.current;
    try {
      const value = await readRef.current();
      if (n === counter.current) setState({ value, error: '', loaded: true });
    } catch (e) {
      if (n === counter.current) setState((s) => ({ ...s, error: e, loaded: true }));
    }
  }, []);
  useEffect(() => {
    load();
  }, [load, again]);
  return [state, load];
}

// Form fields over values from the base: what the operator typed wins until it is saved or
// dropped, so a reread of the list never overwrites it.
export function useEdits(server) {
  const [edits, setEdits] = useState({});
  const value = (k) => (k in edits ? edits[k] : server?.[k] ?? '');
  const set = (k, v) => setEdits((e) => ({ ...e, [k]: v }));
  const dirty = Object.keys(edits).length > 0;
  const drop = () => setEdits({});
  return { value, set, dirty, drop, edits };
}

export const say = (e, fallback) => (e && e.message) || fallback;

export function ErrorLine({ error }) {
  if (!error) return null;
  return (
    <p className="error" role="alert">
      {error}
    </p>
  );
}

export function Section({ title, children, className = '' }) {
  return (
    <section className={'set-section ' + className}>
      {title && <h3>{title}</h3>}
      {children}
    </section>
  );
}

export function Row({ label, children }) {
  return (
    <div className="set-row">
      <span className="set-label">{label}</span>
      <span className="set-value">{children}</span>
    </div>
  );
}

// An action that shows its failure: run(fn, fallback) returns whether it succeeded.
export function useAction() {
  const [error, setError] = useState('');
  const [busy, setBusy] = useState(false);
  const run = useCallback(async (fn, fallback = 'That did not work') => {
    setError('');
    setBusy(true);
    try {
      await fn();
      return true;
    } catch (e) {
      setError(say(e, fallback));
      return false;
    } finally {
      setBusy(false);
    }
  }, []);
  return { error, setError, busy, run };
}

export const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
