import { useEffect, useState } from 'react';
import { api, enc } from '../../lib/api.js';
import { baseName, formatSize, isDrawingName, isImageName } from '../../lib/files.js';
import { Ask } from './dialogs.jsx';

// The file open from the address's `edit`: text as editable text, images through the download
// route's inline view, drawings through the PNG preview (with their text a tab away).
export default function Editor({ path, onClose }) {
  const name = baseName(path);
  const drawing = isDrawingName(name);
  const [mode, setMode] = useState(isImageName(name) || drawing ? 'image' : 'text');
  const [file, setFile] = useState(null);
  const [text, setText] = useState('');
  const [error, setError] = useState('');
  const [image, setImage] = useState('loading');
  const [busy, setBusy] = useState(false);
  const [asking, setAsking] = useState(false);

  useEffect(() => {
    if (mode !== 'text' || file) return;
    let gone = false;
    api(`/files/read?path=${enc(path)}`, { signedOut: false })
      .then((f) => {
        if (gone) return;
        setFile(f);
        setText(f.content);
      })
      .catch((e) => !gone && setError(e.message || 'Could not read file'));
    return () => {
      gone = true;
    };
  }, [mode, path, file]);

  const changed = !!file && text !== file.content;
  const close = () => (changed ? setAsking(true) : onClose());
  const save = async () => {
    setBusy(true);
    setError('');
    try {
      await api('/files/write', { method: 'PUT', body: { path, content: text }, signedOut: false });
      onClose();
    } catch (e) {
      setError(e.message || 'Could not save file');
      setBusy(false);
    }
  };
  const source = drawing ? `/v1/files/render?path=${enc(path)}` : `/v1/files/download?view=1&path=${enc(path)}`;

  return (
    <div className="overlay" role="dialog" aria-label={name} onKeyDown={(e) => e.key === 'Escape' && !asking && close()}>
      <div className="sheet editor">
        <div className="sheet-head">
          <h2 title={path}>{name}</h2>
          <div className="editor-tools">
            {drawing && (
              <span className="switch" role="tablist">
                {['Image', 'Text'].map((m) => (
                  <button key={m} role="tab" aria-selected={mode === m.toLowerCase()} className={mode === m.toLowerCase() ? 'on' : ''} onClick={() => setMode(m.toLowerCase())}>
                    {m}
                  </button>
                ))}
              </span>
            )}
            {mode === 'text' && file && <span className="meta">{`${file.encoding} · ${formatSize(file.size)}`}</span>}
            {mode === 'text' && (
              <button className="primary" disabled={!changed || busy} onClick={save}>
                Save
              </button>
            )}
            <button className="icon" aria-label="Close" onClick={close}>
              <i aria-hidden="true" className="fa fa-times" />
            </button>
          </div>
        </div>
        {error && <div className="error">{error}</div>}
        {mode === 'image' ? (
          <div className="picture">
            {image === 'loading' && <div className="muted">Loading image…</div>}
            {image === 'failed' && <div className="error">Could not load image</div>}
            <img src={source} alt={name} hidden={image !== 'ready'} onLoad={() => setImage('ready')} onError={() => setImage('failed')} />
          </div>
        ) : (
          file && <textarea aria-label="File content" className="file-text" value={text} spellCheck={false} onChange={(e) => setText(e.target.value)} />
        )}
      </div>
      {asking && <Ask question="Discard unsaved changes?" confirm="Discard" onAnswer={onClose} onCancel={() => setAsking(false)} />}
    </div>
  );
}
