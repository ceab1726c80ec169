// The file browser at /browse: a file manager over the host's files, as the daemon's account.
import { useEffect, useRef, useState } from 'react';
import { enc } from '../lib/api.js';
import { navigate } from '../lib/address.js';
import { archiveSuffix, breadcrumbs, browseAddress, childPath, formatSize, itemsLabel, uniqueName } from '../lib/files.js';
import { Ask, CompressDialog } from './browse/dialogs.jsx';
import Editor from './browse/Editor.jsx';
import { call, nameOf, post, useBrowseKeys, useListing, useSelection } from './browse/hooks.js';
import './browse/browse.css';

const HIDDEN_KEY = 'qorv-base-browse-hidden';

export default function Browse({ home, address }) {
  const [busy, setBusy] = useState(false);
  const [ask, setAsk] = useState(null);
  const [menu, setMenu] = useState(null);
  const [compress, setCompress] = useState(null);
  const [dragging, setDragging] = useState(false);
  const [more, setMore] = useState(false);
  const upload = useRef(null);

  const hidden = address.hidden;
  const edit = address.edit;
  const { listing, loading, error, setError, sevenZip, list, relist, folder, entries, takenNames } = useListing(home, address);

  const go = (path) => list(path, { navigation: true });
  const open = (e) => (e.isDir ? go(e.path) : navigate(browseAddress(folder, { edit: e.path, hidden })));
  const closeEditor = () => {
    navigate(browseAddress(folder, { hidden }));
    relist();
  };
  const setHidden = (on) => {
    try {
      localStorage.setItem(HIDDEN_KEY, on ? '1' : '0');
    } catch {
      // storage may be off
    }
    navigate(browseAddress(folder, { edit, hidden: on }));
  };
  const asking = (question, { value, confirm } = {}) =>
    new Promise((resolve) => setAsk({ question, value, confirm, resolve }));
  const answer = (v) => {
    ask?.resolve(v);
    setAsk(null);
  };

  // One operation (or several in a row) that relists the folder afterwards.
  const run = async (fn, fallback) => {
    setBusy(true);
    setError('');
    try {
      await fn();
    } catch (e) {
      setError(e.message || fallback);
    } finally {
      setBusy(false);
      await relist();
    }
  };

  const newFolder = async () => {
    const name = await asking('Folder name', { value: '' });
    if (name) run(() => post('/files/mkdir', { path: childPath(folder, name), parents: false }), 'File operation failed');
  };
  const newFile = async () => {
    setMore(false);
    const name = await asking('File name', { value: '' });
    if (!name) return;
    const path = childPath(folder, name);
    setBusy(true);
    setError('');
    try {
      await call('/files/write', { method: 'PUT', body: { path, content: '' } });
      await relist();
      navigate(browseAddress(folder, { edit: path, hidden }));
    } catch (e) {
      setError(e.message || 'Could not create file');
    } finally {
      setBusy(false);
    }
  };

  const rename = async (e) => {
    const name = await asking('New name', { value: e.name });
    if (name && name !== e.name) run(() => post('/files/move', { source: e.path, destination: childPath(folder, name) }), 'File operation failed');
  };
  const move = async (e) => {
    const to = await asking('Destination path', { value: e.path });
    if (to && to !== e.path) run(() => post('/files/move', { source: e.path, destination: to }), 'File operation failed');
  };
  const copy = async (e) => {
    const to = await asking('Copy to', { value: childPath(folder, e.name + '.copy') });
    if (to) run(() => post('/files/copy', { source: e.path, destination: to }), 'File operation failed');
  };
  const remove = async (e) => {
    if (await asking('Delete ' + e.name + '? This cannot be undone.', { confirm: 'Delete' }))
      run(() => post('/files/delete', { path: e.path }), 'File operation failed');
  };
  const extract = (e, inFolder) => {
    const suffix = archiveSuffix(e.name);
    const destination = inFolder ? childPath(folder, uniqueName(suffix ? e.name.slice(0, -suffix.length) : e.name, takenNames())) : folder;
    run(() => post('/files/extract', { path: e.path, destination }), 'File operation failed');
  };

  const { selecting, setSelecting, selected, selectedPaths, clipboard, toggle, done, cutOrCopy, removeSelected, paste } = useSelection({
    folder,
    takenNames,
    run,
    asking,
    setError,
  });

  const startCompress = (items) => setCompress(items);
  const doCompress = (format, fileName) => {
    const items = compress;
    setCompress(null);
    run(async () => {
      await post('/files/compress', { sources: items, destination: childPath(folder, fileName), format });
      done();
    }, 'File operation failed');
  };

  const uploadFiles = async (files) => {
    if (!files.length) return;
    setBusy(true);
    setError('');
    try {
      for (const f of files) {
        try {
          await call(`/files/upload?path=${enc(folder)}&name=${enc(f.name)}`, {
            method: 'POST',
            body: f,
            headers: { 'content-type': 'application/octet-stream' },
          });
        } catch (e) {
          throw new Error(e.message || 'Upload failed: ' + f.name);
        }
      }
    } catch (e) {
      setError(e.message || 'Upload failed');
    } finally {
      setBusy(false);
      await relist();
    }
  };

  useBrowseKeys({ cutOrCopy, paste, removeSelected, done, menu, selecting }, { edit, ask, compress, closeMenu: () => setMenu(null) });

  useEffect(() => {
    if (!menu) return undefined;
    const away = (e) => !e.target.closest?.('.row-menu') && setMenu(null);
    document.addEventListener('pointerdown', away);
    return () => document.removeEventListener('pointerdown', away);
  }, [menu]);

  const clickRow = (e, entry) => {
    if (e.shiftKey || selecting) {
      e.preventDefault();
      if (e.shiftKey) setSelecting(true);
      toggle(entry.path);
      return true;
    }
    return false;
  };
  const allShown = entries.length > 0 && entries.every((e) => selected.has(e.path));
  const cut = clipboard?.mode === 'cut' ? new Set(clipboard.paths) : new Set();
  const pasteTitle = clipboard ? 'Paste ' + itemsLabel(clipboard.paths.map(nameOf)) : '';

  return (
    <div
      className={'browser' + (dragging ? ' dragging' : '')}
      onDragOver={(e) => {
        if ([...(e.dataTransfer?.types ?? [])].includes('Files')) {
          e.preventDefault();
          setDragging(true);
        }
      }}
      onDragLeave={(e) => {
        // Moving onto a row inside is a leave too; only leaving the view ends the drag.
        if (!e.currentTarget.contains(e.relatedTarget)) setDragging(false);
      }}
      onDrop={(e) => {
        e.preventDefault();
        setDragging(false);
        uploadFiles([...(e.dataTransfer?.files ?? [])]);
      }}
    >
      <div className="toolbar">
        <button onClick={() => go(home || '/')} disabled={!listing || folder === (home || '/')} title="Home">
          <i aria-hidden="true" className="fa fa-home" /> <span>Home</span>
        </button>
        <button onClick={() => go(listing.parent)} disabled={!listing?.parent} title="Up">
          <i aria-hidden="true" className="fa fa-level-up" /> <span>Up</span>
        </button>
        <button onClick={() => list(folder)} disabled={!listing} title="Refresh">
          <i aria-hidden="true" className="fa fa-refresh" /> <span>Refresh</span>
        </button>
        <button onClick={newFolder} disabled={!listing || busy} title="New folder">
          <i aria-hidden="true" className="fa fa-folder-o" /> <span>New folder</span>
        </button>
        <button className="wide" onClick={newFile} disabled={!listing || busy} title="New file">
          <i aria-hidden="true" className="fa fa-file-o" /> <span>New file</span>
        </button>
        <button onClick={() => upload.current?.click()} disabled={!listing || busy} title="Upload">
          <i aria-hidden="true" className="fa fa-upload" /> <span>Upload</span>
        </button>
        <input ref={upload} type="file" multiple hidden aria-label="Upload files" onChange={(e) => { uploadFiles([...e.target.files]); e.target.value = ''; }} />
        <button className={selecting ? 'on' : ''} onClick={() => (selecting ? done() : setSelecting(true))} title="Select">
          <i aria-hidden="true" className="fa fa-check-square-o" /> <span>Select</span>
        </button>
        {clipboard && (
          <button onClick={paste} disabled={busy} title={pasteTitle} aria-label={pasteTitle}>
            <i aria-hidden="true" className="fa fa-clipboard" /> <span>Paste</span>
          </button>
        )}
        <button className={'wide' + (hidden ? ' on' : '')} aria-pressed={hidden} onClick={() => setHidden(!hidden)} title="Show hidden files">
          <i aria-hidden="true" className={'fa ' + (hidden ? 'fa-eye' : 'fa-eye-slash')} /> <span>Show hidden files</span>
        </button>
        <span className="narrow more">
          <button aria-label="More file actions" title="More file actions" onClick={() => setMore(!more)}>
            <i aria-hidden="true" className="fa fa-ellipsis-h" />
          </button>
          {more && (
            <div className="menu" role="menu">
              <button role="menuitem" onClick={newFile}>
                <i aria-hidden="true" className="fa fa-file-o" /> New file
              </button>
              <button role="menuitemcheckbox" aria-checked={hidden} onClick={() => { setMore(false); setHidden(!hidden); }}>
                <i aria-hidden="true" className={'fa ' + (hidden ? 'fa-eye' : 'fa-eye-slash')} /> Show hidden files
              </button>
            </div>
          )}
        </span>
      </div>
      {selecting && (
        <div className="toolbar selection">
          <span className="count">{selected.size ? `${selected.size} selected` : 'Nothing selected'}</span>
          <button onClick={() => cutOrCopy('cut')} disabled={!selected.size}>
            <i aria-hidden="true" className="fa fa-scissors" /> Cut
          </button>
          <button onClick={() => cutOrCopy('copy')} disabled={!selected.size}>
            <i aria-hidden="true" className="fa fa-files-o" /> Copy
          </button>
          <button onClick={removeSelected} disabled={!selected.size || busy} className="danger">
            <i aria-hidden="true" className="fa fa-trash-o" /> Remove
          </button>
          <button onClick={() => startCompress(selectedPaths)} disabled={!selected.size || busy}>
            <i aria-hidden="true" className="fa fa-file-archive-o" /> Compress as…
          </button>
          <button onClick={done}>Done</button>
        </div>
      )}
      {listing && (
        <nav className="crumbs" aria-label="Path">
          {breadcrumbs(folder).map((c, i) => (
            <span key={c.path}>
              {i > 1 && <span className="sep">/</span>}
              <button className="crumb" onClick={() => go(c.path)}>
                {c.name}
              </button>
            </span>
          ))}
        </nav>
      )}
      {error && (
        <div className="error error-line" role="alert">
          {error}
        </div>
      )}
      {loading && <div className="muted loading-line">Loading files…</div>}
      {listing && (
        <div className="listing">
          {entries.length === 0 ? (
            <div className="empty">This folder is empty.</div>
          ) : (
            <table className="files">
              <thead>
                <tr>
                  {selecting && (
                    <th className="check">
                      <input
                        type="checkbox"
                        aria-label="Select all"
                        checked={allShown}
                        onChange={() => setSelected(allShown ? new Set() : new Set(entries.map((e) => e.path)))}
                      />
                    </th>
                  )}
                  <th>Name</th>
                  <th className="size">Size</th>
                  <th className="when">Modified</th>
                  <th className="acts" />
                </tr>
              </thead>
              <tbody>
                {entries.map((e) => (
                  <tr
                    key={e.path}
                    className={(selected.has(e.path) ? 'picked ' : '') + (cut.has(e.path) ? 'cut' : '')}
                    onClick={(ev) => clickRow(ev, e)}
                    onDoubleClick={() => !selecting && open(e)}
                    onContextMenu={(ev) => {
                      ev.preventDefault();
                      setMenu({ entry: e, x: ev.clientX, y: ev.clientY });
                    }}
                  >
                    {selecting && (
                      <td className="check">
                        <input type="checkbox" aria-label={'Select ' + e.name} checked={selected.has(e.path)} onChange={() => toggle(e.path)} onClick={(ev) => ev.stopPropagation()} />
                      </td>
                    )}
                    <td className="name">
                      <div className="cell">
                        <i aria-hidden="true" className={'fa ' + (e.isDir ? 'fa-folder' : archiveSuffix(e.name) ? 'fa-file-archive-o' : 'fa-file-o')} />
                        <button
                          className="link"
                          onClick={(ev) => {
                            ev.stopPropagation();
                            if (!clickRow(ev, e)) open(e);
                          }}
                        >
                          {e.name}
                        </button>
                        {e.isSymlink && <i className="fa fa-share symlink" role="img" title={'Symbolic link to ' + (e.target || '?')} aria-label="symbolic link" />}
                      </div>
                    </td>
                    <td className="size">{e.isDir ? '—' : formatSize(e.size)}</td>
                    <td className="when">{new Date(e.modified).toLocaleString()}</td>
                    <td className="acts">
                      <button
                        className="icon"
                        aria-label={'Actions for ' + e.name}
                        onClick={(ev) => {
                          ev.stopPropagation();
                          const r = ev.currentTarget.getBoundingClientRect();
                          setMenu({ entry: e, x: r.right, y: r.bottom });
                        }}
                      >
                        <i aria-hidden="true" className="fa fa-ellipsis-v" />
                      </button>
                    </td>
                  </tr>
                ))}
              </tbody>
            </table>
          )}
        </div>
      )}
      {dragging && <div className="drop">Drop files to upload</div>}
      {menu && (
        <RowMenu
          {...menu}
          sevenZip={sevenZip}
          onClose={() => setMenu(null)}
          actions={{ rename, move, copy, remove, extract, compress: (e) => startCompress([e.path]) }}
        />
      )}
      {compress && <CompressDialog names={compress.map(nameOf)} folder={folder} sevenZip={sevenZip} onCompress={doCompress} onCancel={() => setCompress(null)} />}
      {edit && <Editor key={edit} path={edit} onClose={closeEditor} />}
      {ask && <Ask question={ask.question} value={ask.value} confirm={ask.confirm} onAnswer={answer} onCancel={() => answer(null)} />}
    </div>
  );
}

// The actions of one row, at the pointer or under its button, kept inside the window.
function RowMenu({ entry: e, x, y, sevenZip, onClose, actions }) {
  const ref = useRef(null);
  const [at, setAt] = useState({ left: x, top: y });
  useEffect(() => {
    const r = ref.current?.getBoundingClientRect();
    if (!r) return;
    setAt({ left: Math.max(4, Math.min(x, window.innerWidth - r.width - 4)), top: Math.max(4, Math.min(y, window.innerHeight - r.height - 4)) });
  }, [x, y]);
  const suffix = archiveSuffix(e.name);
  const extractable = !e.isDir && suffix && ((suffix !== '.7z' && suffix !== '.rar') || sevenZip);
  const act = (fn) => () => {
    onClose();
    fn(e);
  };
  const items = [
    ['fa-i-cursor', 'Rename', actions.rename],
    ['fa-arrows', 'Move', actions.move],
    ['fa-files-o', 'Copy', actions.copy],
    ['fa-file-archive-o', 'Compress as…', actions.compress],
    ...(extractable
      ? [
          ['fa-folder-open-o', 'Extract here', (x) => actions.extract(x, false)],
          ['fa-folder-o', 'Extract in folder', (x) => actions.extract(x, true)],
        ]
      : []),
    ['fa-trash-o', 'Delete', actions.remove, true],
  ];
  return (
    <div className="menu row-menu" role="menu" ref={ref} style={{ position: 'fixed', left: at.left, top: at.top, right: 'auto' }}>
      <a role="menuitem" href={`/v1/files/download?path=${enc(e.path)}`} download={e.isDir ? e.name + '.zip' : e.name} onClick={onClose}>
        <i aria-hidden="true" className="fa fa-download" /> Download
      </a>
      {items.map(([icon, label, fn, danger]) => (
        <button key={label} role="menuitem" className={danger ? 'danger' : undefined} onClick={act(fn)}>
          <i aria-hidden="true" className={'fa ' + icon} /> {label}
        </button>
      ))}
    </div>
  );
}
