import { memo, useDeferredValue, useMemo, useState } from 'react';
import { api, enc } from '../../lib/api.js';
import { mailMatches, timeText } from '../../lib/settings.js';
import { say, useLoad } from './common.jsx';

const Message = memo(function Message({ m }) {
  return (
    <li className="mail-line" data-id={m.id}>
      <div className="mail-head">
        <strong>{m.from}</strong> → <strong>{m.to}</strong>{' '}
        <span className="meta">
          {timeText(m.createdAt)}
          {!m.deliveredAt && ' · not delivered'}
        </span>
      </div>
      <div className="mail-body">{m.body}</div>
    </li>
  );
});

export default function Mailbox({ crew, revision }) {
  const [{ value, error, loaded }] = useLoad(() => api(`/crews/${enc(crew)}/messages`), `${crew} ${revision}`);
  const [filter, setFilter] = useState('');
  const f = useDeferredValue(filter);
  const newest = useMemo(() => (Array.isArray(value) ? value.slice().reverse() : []), [value]);
  const shown = useMemo(() => newest.filter((m) => mailMatches(m, f)), [newest, f]);
  return (
    <div className="set-tab">
      <p className="muted">Every message in this crew, newest first.</p>
      <input className="filter" aria-label="Filter" placeholder="Filter" value={filter} onChange={(e) => setFilter(e.target.value)} />
      {!loaded && <p className="muted">Loading…</p>}
      {loaded && error && !value && <p className="error">{say(error, 'Could not load the mailbox')}</p>}
      {loaded && value && !shown.length && <p className="muted">No messages.</p>}
      <ul className="mail-list">
        {shown.map((m) => (
          <Message key={m.id} m={m} />
        ))}
      </ul>
    </div>
  );
}
