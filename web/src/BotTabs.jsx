import { useEffect, useRef, useState } from 'react';
import { useSessions } from './chat/sessions.js';

function tip(b) {
  return [b.displayName || b.name, `(${b.name})`, b.image, b.running ? 'running' : 'stopped', b.status].filter(Boolean).join(' · ');
}

export default function BotTabs({ crew, bots, current, sessions, attention, onPick, onOrder, onAdd }) {
  useSessions(sessions);
  const [unseen, setUnseen] = useState({});
  const busy = useRef({});
  const drag = useRef('');

  // A bot whose turn went from busy to idle while nobody looked at it is marked unseen.
  useEffect(() => {
    for (const b of bots) {
      const snap = sessions?.get(b.instance)?.snapshot;
      const working = !!(b.running && snap && snap.turn && snap.turn !== 'idle');
      if (busy.current[b.name] && !working && (b.name !== current || !attention)) {
        setUnseen((u) => ({ ...u, [b.name]: true }));
      }
      busy.current[b.name] = working;
    }
  });
  useEffect(() => {
    if (attention && unseen[current]) setUnseen((u) => ({ ...u, [current]: false }));
  }, [attention, current, unseen]);

  const drop = (target) => {
    const from = drag.current;
    drag.current = '';
    if (!from || from === target) return;
    const names = bots.filter((b) => b.role !== 'core').map((b) => b.name).filter((n) => n !== from);
    const at = target === '' ? names.length : names.indexOf(target);
    if (at < 0) return;
    names.splice(at, 0, from);
    onOrder(names);
  };

  return (
    <div className="tabs" role="tablist" aria-label={`Bots of ${crew}`}>
      {bots.map((b) => {
        const snap = sessions?.get(b.instance)?.snapshot;
        const core = b.role === 'core';
        let dot = 'off', dotTitle = 'Session off';
        if (b.running) {
          if (snap && snap.turn && snap.turn !== 'idle') [dot, dotTitle] = ['working', 'Working'];
          else if (unseen[b.name]) [dot, dotTitle] = ['unseen', 'Finished, not looked at yet'];
          else [dot, dotTitle] = ['idle', 'Idle'];
        }
        const waitingAnswer = b.running && (snap?.pendingRequests?.length ?? 0) > 0;
        const queued = b.running ? snap?.queue?.length ?? 0 : 0;
        return (
          <button
            key={b.name}
            role="tab"
            aria-selected={b.name === current}
            className={'tab' + (b.name === current ? ' on' : '')}
            title={tip(b)}
            data-bot={b.name}
            draggable={!core}
            onDragStart={() => (drag.current = b.name)}
            onDragOver={(e) => !core && e.preventDefault()}
            onDrop={(e) => {
              e.preventDefault();
              if (!core) drop(b.name);
            }}
            onClick={() => onPick(b.name)}
          >
            {core ? <i className="fa fa-star" title="Coordinator" /> : <span className={'dot ' + dot} title={dotTitle} />}
            <span className="label">{b.displayName || b.name}</span>
            {waitingAnswer && <i className="fa fa-lock" title="Waiting for a permission answer" />}
            {queued > 0 && <span className="count">{queued}</span>}
          </button>
        );
      })}
      <span
        className="tab-end"
        onDragOver={(e) => e.preventDefault()}
        onDrop={(e) => {
          e.preventDefault();
          drop('');
        }}
      />
      <button className="tab add" aria-label="New bot" title="New bot" onClick={onAdd}>
        <i className="fa fa-plus" />
      </button>
    </div>
  );
}
