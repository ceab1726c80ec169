import { useState } from 'react';
import { COMPRESS_FORMATS, defaultArchiveName, itemsLabel } from '../../lib/files.js';

// A question with a text answer (value given) or a yes/no one; onAnswer gets the text or true.
export function Ask({ question, value, confirm, onAnswer, onCancel }) {
  const [text, setText] = useState(value ?? '');
  const submit = (e) => {
    e.preventDefault();
    if (value === undefined) onAnswer(true);
    else if (text.trim()) onAnswer(text.trim());
  };
  return (
    <div className="overlay" role="dialog" aria-label={question} onKeyDown={(e) => e.key === 'Escape' && onCancel()}>
      <form className="sheet ask" onSubmit={submit}>
        {value === undefined ? (
          <p>{question}</p>
        ) : (
          <label>
            {question}
            <input value={text} onChange={(e) => setText(e.target.value)} autoFocus onFocus={(e) => e.target.select()} />
          </label>
        )}
        <div className="actions">
          <button type="button" onClick={onCancel}>
            Cancel
          </button>
          <button type="submit" className={confirm ? 'danger' : 'primary'} autoFocus={value === undefined}>
            {confirm ?? 'OK'}
          </button>
        </div>
      </form>
    </div>
  );
}

// The compress dialog: a format and an archive name for the items of the current folder.
export function CompressDialog({ names, folder, sevenZip, onCompress, onCancel }) {
  const formats = COMPRESS_FORMATS.filter(([f]) => f !== '7z' || sevenZip);
  const [format, setFormat] = useState('zip');
  const [name, setName] = useState(() => defaultArchiveName(names, folder));
  const ext = formats.find(([f]) => f === format)?.[1] ?? '.zip';
  const submit = (e) => {
    e.preventDefault();
    if (name.trim()) onCompress(format, name.trim() + ext);
  };
  return (
    <div className="overlay" role="dialog" aria-label="Compress" onKeyDown={(e) => e.key === 'Escape' && onCancel()}>
      <form className="sheet compress" onSubmit={submit}>
        <div className="sheet-head">
          <h2>Compress</h2>
          <button type="button" className="icon" aria-label="Close" onClick={onCancel}>
            <i aria-hidden="true" className="fa fa-times" />
          </button>
        </div>
        <p className="muted">{'Archive ' + itemsLabel(names) + ' into this folder.'}</p>
        <div className="switch" role="tablist">
          {formats.map(([f]) => (
            <button type="button" role="tab" key={f} aria-selected={f === format} className={f === format ? 'on' : ''} onClick={() => setFormat(f)}>
              {f}
            </button>
          ))}
        </div>
        <label>
          Archive name
          <span className="archive-name">
            <input value={name} onChange={(e) => setName(e.target.value)} autoFocus />
            <span className="muted">{ext}</span>
          </span>
        </label>
        <div className="actions">
          <button type="button" onClick={onCancel}>
            Cancel
          </button>
          <button type="submit" className="primary" disabled={!name.trim()}>
            Compress
          </button>
        </div>
      </form>
    </div>
  );
}
