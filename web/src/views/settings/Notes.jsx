import { useState } from 'react';
import { api, enc } from '../../lib/api.js';
import { timeText } from '../../lib/settings.js';
import { ErrorLine, Section, say, useLoad } from './common.jsx';

export default function Notes({ crew, revision }) {
  const [{ value, error: readError, loaded }, reload] = useLoad(() => api(`/crews/${enc(crew)}/memory`), `${crew} ${revision}`);
  // The form is the operator's own: rereads of the list never touch it.
  const [key, setKey] = useState('');
  const [body, setBody] = useState('');
  const [opened, setOpened] = useState(null);
  const [status, setStatus] = useState('');
  const [error, setError] = useState('');
  const notes = (Array.isArray(value) ? value : []).slice().sort((a, b) => (a.key < b.key ? -1 : a.key > b.key ? 1 : 0));
  const existing = notes.some((n) => n.key === key.trim());

  const open = async (k) => {
    setError('');
    setStatus('');
    try {
      const r = await api(`/crews/${enc(crew)}/memory/${enc(k)}`);
      setKey(k);
      setBody(r?.body ?? '');
      setOpened({ key: k, revision: r?.revision, by: r?.updatedBy, at: r?.updatedAt });
    } catch (e) {
      setError(say(e, 'Could not open the note'));
    }
  };
  const save = async (e) => {
    e.preventDefault();
    setError('');
    setStatus('');
    try {
      const r = await api(`/crews/${enc(crew)}/memory/${enc(key.trim())}`, { method: 'PUT', body: { body, by: 'operator' } });
      setStatus(`Saved revision ${r?.revision}.`);
      setOpened({ key: key.trim(), revision: r?.revision, by: 'operator', at: r?.updatedAt });
      reload();
    } catch (err) {
      setError(say(err, 'Could not save the note'));
    }
  };
  const clear = () => {
    setKey('');
    setBody('');
    setOpened(null);
    setStatus('');
    setError('');
  };
  return (
    <div className="set-tab">
      <Section title="Shared notes">
        {!loaded && <p className="muted">Loading…</p>}
        {loaded && readError && !value && <p className="error">{say(readError, 'Could not load notes')}</p>}
        {loaded && !readError && !notes.length && <p className="muted">No notes yet. Bots write them with qorv_base_remember, or add one below.</p>}
        <ul className="notes">
          {notes.map((n) => (
            <li key={n.key}>
              <button className="link" onClick={() => open(n.key)}>
                {n.key}
              </button>{' '}
              <span className="muted small">
                rev {n.revision} · {n.updatedBy} · {timeText(n.updatedAt)}
              </span>
            </li>
          ))}
        </ul>
      </Section>
      <Section title={existing ? 'Edit note' : 'New note'}>
        <form className="set-form" onSubmit={save}>
          {opened && opened.key === key.trim() && (
            <p className="muted small">
              Revision {opened.revision} by {opened.by} · {timeText(opened.at)}
            </p>
          )}
          <label>
            Key
            <input aria-label="Key" value={key} onChange={(e) => setKey(e.target.value)} />
          </label>
          <label>
            Body
            <textarea aria-label="Body" rows={8} value={body} onChange={(e) => setBody(e.target.value)} />
          </label>
          <div className="buttons">
            <button type="submit" className="primary" disabled={!key.trim() || !body}>
              Save as new revision
            </button>
            <button type="button" onClick={clear}>
              Clear
            </button>
          </div>
          {status && <p className="muted">{status}</p>}
          <ErrorLine error={error} />
        </form>
      </Section>
    </div>
  );
}
