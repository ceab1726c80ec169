import { useRef, useState } from 'react';
import { api, botRoute } from '../lib/api.js';
import { agentOptions, optionsSummary } from '../lib/options.js';
import { useDismiss } from '../lib/hooks.js';

export default function Head({ crew, bot, snapshot, view, onView, onSnapshot, reloadBots, onDeleted }) {
  const [resetting, setResetting] = useState(false);
  const [panel, setPanel] = useState(false);
  const [optionError, setOptionError] = useState('');
  const panelRef = useRef(null);
  useDismiss(panel, panelRef, () => setPanel(false));
  const core = bot.role === 'core';
  const display = bot.displayName || bot.name;
  const route = botRoute(crew, bot.name);
  const options = bot.running ? agentOptions(snapshot) : [];
  const showPanel = bot.running || !core;

  const state = bot.running ? (snapshot?.turn && snapshot.turn !== 'idle' ? snapshot.turn : 'running') : 'stopped';
  const queued = bot.running ? snapshot?.queue?.length ?? 0 : 0;

  const act = async (path, failure) => {
    try {
      await api(route + path, { method: 'POST', body: {} });
      return true;
    } catch (e) {
      window.alert(e.message || failure);
      return false;
    } finally {
      reloadBots();
    }
  };

  const reset = async () => {
    const ask = `Reset ${display}'s session? It first saves what it should remember, then starts a fresh session. It can still read this conversation later with qorv_base_previous_session.`;
    if (!window.confirm(ask)) return;
    setResetting(true);
    await act('/reset', 'Could not reset the session');
    setResetting(false);
  };

  const remove = async () => {
    const ask = `Delete ${display} (${bot.name})?\n\nThis cannot be undone. The bot stops, and its session, its lines in the mailbox, and its Slack listeners are deleted. It does not go to the archive and cannot be restored.`;
    if (!window.confirm(ask)) return;
    setPanel(false);
    if (await act('/purge', 'Could not delete the bot')) onDeleted();
  };

  const choose = async (o, value) => {
    setOptionError('');
    try {
      const snap = await api(route + '/config', { method: 'POST', body: { configId: o.id, value } });
      onSnapshot(snap);
    } catch {
      setOptionError('Could not change the setting');
    }
  };

  return (
    <div className="chat-head">
      <div className="who">
        <strong>
          {core && <i className="fa fa-star" title="Coordinator" />} {display}
        </strong>
        <span className="meta">
          {bot.image} · {state}
          {queued > 0 ? ` · ${queued} queued` : ''}
          {bot.status ? ` · ${bot.status}` : ''}
        </span>
      </div>
      <div className="buttons">
        <div className="switch">
          <button className={view === 'session' ? 'on' : ''} onClick={() => onView('session')}>
            Session
          </button>
          <button className={view === 'mailbox' ? 'on' : ''} onClick={() => onView('mailbox')}>
            Mailbox
          </button>
        </div>
        {bot.desktop && (
          <a className="button" href={`/v1${route}/desktop/`} target="_blank" rel="noopener noreferrer">
            <i className="fa fa-desktop" /> Desktop
          </a>
        )}
        {(bot.running || bot.resetting) && (
          <button onClick={reset} disabled={resetting || bot.resetting}>
            <i className="fa fa-eraser" /> {resetting || bot.resetting ? 'Resetting…' : 'Reset'}
          </button>
        )}
        {!core &&
          (bot.running ? (
            <button onClick={() => act('/stop', 'That did not work')}>
              <i className="fa fa-stop" /> Stop
            </button>
          ) : (
            <button onClick={() => act('/start', 'That did not work')}>
              <i className="fa fa-play" /> Start
            </button>
          ))}
        {showPanel && (
          <div className="options" ref={panelRef}>
            <button onClick={() => setPanel(!panel)} title="Agent options">
              <i className="fa fa-sliders" /> {optionsSummary(options) || 'Options'}
            </button>
            {panel && (
              <div className="menu options-panel">
                {options.map((o) => (
                  <label key={o.id}>
                    {o.name}
                    <select
                      value={JSON.stringify(o.current ?? null)}
                      onChange={(e) => choose(o, JSON.parse(e.target.value))}
                    >
                      {o.choices.map((c) => (
                        <option key={JSON.stringify(c.value)} value={JSON.stringify(c.value)}>
                          {c.name}
                        </option>
                      ))}
                    </select>
                  </label>
                ))}
                {optionError && <div className="error">{optionError}</div>}
                {!core && (
                  <button className="danger" onClick={remove}>
                    <i className="fa fa-trash" /> Delete bot
                  </button>
                )}
              </div>
            )}
          </div>
        )}
      </div>
    </div>
  );
}
