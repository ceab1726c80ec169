import { useEffect, useRef, useState } from 'react';
import { MAX_IMAGES, limitNote, plan } from '../lib/images.js';
import { randomId } from '../lib/journal.js';

function readData(blob) {
  return new Promise((resolve, reject) => {
    const r = new FileReader();
    r.onload = () => resolve(String(r.result));
    r.onerror = () => reject(new Error('Could not read image'));
    r.readAsDataURL(blob);
  });
}

function decode(url) {
  return new Promise((resolve, reject) => {
    const img = new Image();
    img.onload = () => resolve(img);
    img.onerror = () => reject(new Error('Could not decode image'));
    img.src = url;
  });
}

// One attachment from a picked, pasted or dropped file.
async function prepare(file) {
  const name = file.name || `pasted-${Date.now()}.png`;
  const url = await readData(file);
  const img = await decode(url);
  const p = plan(file.type, file.size, img.naturalWidth, img.naturalHeight, name);
  if (p.asIs) return { id: randomId(), name, mimeType: file.type, data: url.slice(url.indexOf(',') + 1), preview: url };
  const canvas = document.createElement('canvas');
  canvas.width = p.width;
  canvas.height = p.height;
  const g = canvas.getContext('2d');
  if (!g) throw new Error('Canvas unavailable');
  g.fillStyle = '#fff';
  g.fillRect(0, 0, p.width, p.height);
  g.drawImage(img, 0, 0, p.width, p.height);
  const jpeg = canvas.toDataURL('image/jpeg', 0.85);
  return { id: randomId(), name: p.name, mimeType: 'image/jpeg', data: jpeg.slice(jpeg.indexOf(',') + 1), preview: jpeg };
}

// Whether something other than a tool's details is in front of the chat.
function covered() {
  return !!document.querySelector('.overlay, .menu, details[open]:not(.tool-details)');
}

export default function Composer({ bot, display, draft, onDraft, working, onSend, onCancel, blocked }) {
  const [images, setImages] = useState([]);
  const [note, setNote] = useState('');
  const [busy, setBusy] = useState(false);
  const fileRef = useRef(null);

  useEffect(() => {
    if (!working) return undefined;
    const key = (e) => {
      if (e.key !== 'Escape' || blocked || covered()) return;
      e.preventDefault();
      onCancel();
    };
    document.addEventListener('keydown', key);
    return () => document.removeEventListener('keydown', key);
  }, [working, blocked, onCancel]);

  const attach = async (files) => {
    const list = [...files];
    if (!list.length) return;
    if (list.some((f) => !f.type.startsWith('image/'))) {
      setNote('Only image files can be attached');
      return;
    }
    const room = MAX_IMAGES - images.length;
    const taken = list.slice(0, Math.max(0, room));
    setNote(limitNote(images.length + list.length));
    const made = [];
    for (const f of taken) {
      try {
        made.push(await prepare(f));
      } catch (e) {
        setNote(e.message || 'Could not attach image');
      }
    }
    setImages((held) => held.concat(made).slice(0, MAX_IMAGES));
  };

  const submit = async () => {
    if (busy || (!draft.trim() && !images.length)) return;
    setBusy(true);
    const text = draft;
    const sent = images;
    setImages([]);
    setNote('');
    const ok = await onSend(text, sent);
    if (!ok) setImages(sent);
    setBusy(false);
  };

  const placeholder = bot.running ? `Message ${display}…` : `Message ${display} (starts it)…`;
  return (
    <div
      className="composer"
      onDragOver={(e) => e.preventDefault()}
      onDrop={(e) => {
        e.preventDefault();
        attach(e.dataTransfer.files);
      }}
    >
      {images.length > 0 && (
        <div className="attachments">
          {images.map((i) => (
            <div key={i.id} className="attachment">
              <img src={i.preview} alt={i.name} />
              <button aria-label="Remove image" onClick={() => setImages((h) => h.filter((x) => x !== i))}>
                <i className="fa fa-times" />
              </button>
            </div>
          ))}
        </div>
      )}
      {note && <div className="note">{note}</div>}
      <div className="compose-row">
        <button className="icon" aria-label="Attach images" title="Attach images" onClick={() => fileRef.current?.click()}>
          <i className="fa fa-paperclip" />
        </button>
        <input
          ref={fileRef}
          type="file"
          accept="image/*"
          multiple
          hidden
          onChange={(e) => {
            attach(e.target.files);
            e.target.value = '';
          }}
        />
        <textarea
          rows={1}
          value={draft}
          placeholder={placeholder}
          onChange={(e) => onDraft(e.target.value)}
          onPaste={(e) => {
            const files = [...(e.clipboardData?.files ?? [])];
            if (files.length) {
              e.preventDefault();
              attach(files);
            }
          }}
          onKeyDown={(e) => {
            if (e.key === 'Enter' && !e.shiftKey && !e.nativeEvent.isComposing && e.keyCode !== 229) {
              e.preventDefault();
              submit();
            }
          }}
        />
        {working && (
          <button className="icon stop" aria-label="Stop current turn (Esc)" title="Stop current turn (Esc)" onClick={onCancel}>
            <i className="fa fa-stop-circle" />
          </button>
        )}
        <button
          className="icon send"
          aria-label="Send"
          title={working ? 'Send now: stops the current turn and starts on this' : 'Send'}
          disabled={busy}
          onClick={submit}
        >
          <i className="fa fa-paper-plane" />
        </button>
      </div>
    </div>
  );
}
