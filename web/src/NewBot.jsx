import { useState } from 'react';
import { api, botRoute, enc } from './lib/api.js';
import { cleanName, deriveId, idProblem, nameProblem } from './lib/ids.js';

const AGENTS = [
  ['claude', 'Claude'],
  ['codex', 'Codex'],
  ['opencode', 'OpenCode'],
  ['antigravity', 'Antigravity'],
];

export default function NewBot({ crew, taken, onClose, onAdded }) {
  const [name, setName] = useState('');
  const [id, setId] = useState('');
  const [idEdited, setIdEdited] = useState(false);
  const [image, setImage] = useState('claude');
  const [instructions, setInstructions] = useState('');
  const [model, setModel] = useState('');
  const [start, setStart] = useState(true);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState('');

  const nameNote = nameProblem(name);
  const idNote = idProblem(id, name, taken);
  const ok = !nameNote && !idNote && !!id && !busy;

  const changeName = (v) => {
    const n = cleanName(v);
    setName(n);
    if (!idEdited) setId(deriveId(n));
  };

  const add = async (e) => {
    e.preventDefault();
    if (!ok) return;
    setBusy(true);
    setError('');
    const display = name.trim();
    try {
      const bot = await api(`/crews/${enc(crew)}/agents`, {
        method: 'POST',
        body: { name: id, displayName: display !== id ? display : '', image, instructions, model: model.trim() },
      });
      const made = bot?.name || id;
      if (start) {
        try {
          await api(botRoute(crew, made) + '/start', { method: 'POST', body: {} });
        } catch {
          // the bot starts with its first message
        }
      }
      await onAdded(made);
    } catch (err) {
      setError(err.message || 'Could not add the bot');
      setBusy(false);
    }
  };

  return (
    <div className="overlay" role="dialog" aria-label="New bot" onKeyDown={(e) => e.key === 'Escape' && onClose()}>
      <form className="sheet newbot" onSubmit={add}>
        <div className="sheet-head">
          <h2>New bot</h2>
          <button type="button" className="icon" aria-label="Close" onClick={onClose}>
            <i className="fa fa-times" />
          </button>
        </div>
        <p className="muted">
          A teammate in <strong>{crew}</strong>. It works in the crew directory and gets its own chat tab.
        </p>
        <label>
          Name
          <input name="name" value={name} onChange={(e) => changeName(e.target.value)} autoFocus />
        </label>
        {nameNote && <div className="note">{nameNote}</div>}
        <label>
          ID
          <input
            name="id"
            value={id}
            onChange={(e) => {
              setIdEdited(true);
              setId(e.target.value);
            }}
          />
        </label>
        {idNote && <div className="note">{idNote}</div>}
        <label>
          Agent
          <select name="image" value={image} onChange={(e) => setImage(e.target.value)}>
            {AGENTS.map(([v, label]) => (
              <option key={v} value={v}>
                {label}
              </option>
            ))}
          </select>
        </label>
        <label>
          Instructions
          <textarea name="instructions" rows={4} value={instructions} onChange={(e) => setInstructions(e.target.value)} />
        </label>
        <label>
          Model
          <input name="model" placeholder="The agent's default" value={model} onChange={(e) => setModel(e.target.value)} />
        </label>
        <label className="check">
          <input type="checkbox" checked={start} onChange={(e) => setStart(e.target.checked)} /> Start it now
        </label>
        {error && <div className="error">{error}</div>}
        <div className="actions">
          <button type="button" onClick={onClose}>
            Cancel
          </button>
          <button type="submit" className="primary" disabled={!ok}>
            Add bot
          </button>
        </div>
      </form>
    </div>
  );
}
