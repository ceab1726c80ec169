import { useEffect, useState } from 'react';
import { api, enc } from '../lib/api.js';
import { navigate } from '../lib/address.js';

// Shared with the base's card desk: the HKDF info of a sealed login form.
const SEAL_LABEL = 'qorv-base login card v1';

function b64url(bytes) {
  let s = '';
  for (const b of new Uint8Array(bytes)) s += String.fromCharCode(b);
  return btoa(s).replace(/\+/g, '-').replace(/\//g, '_').replace(/=+$/, '');
}

function unb64url(text) {
  const s = atob(text.replace(/-/g, '+').replace(/_/g, '/').replace(/=+$/, ''));
  return Uint8Array.from(s, (c) => c.charCodeAt(0));
}

export function canSeal() {
  return !!globalThis.crypto?.subtle && window.isSecureContext !== false;
}

// Seals { username, password } to the card's one-time key.
export async function seal(cardId, publicKey, form) {
  const subtle = crypto.subtle;
  const te = new TextEncoder();
  const theirs = await subtle.importKey('raw', unb64url(publicKey), { name: 'ECDH', namedCurve: 'P-256' }, false, []);
  const mine = await subtle.generateKey({ name: 'ECDH', namedCurve: 'P-256' }, true, ['deriveBits']);
  const shared = await subtle.deriveBits({ name: 'ECDH', public: theirs }, mine.privateKey, 256);
  const hk = await subtle.importKey('raw', shared, 'HKDF', false, ['deriveKey']);
  const key = await subtle.deriveKey(
    { name: 'HKDF', hash: 'SHA-256', salt: te.encode(cardId), info: te.encode(SEAL_LABEL) },
    hk,
    { name: 'AES-GCM', length: 256 },
    false,
    ['encrypt'],
  );
  const nonce = crypto.getRandomValues(new Uint8Array(12));
  const data = await subtle.encrypt({ name: 'AES-GCM', iv: nonce, additionalData: te.encode(cardId) }, key, te.encode(JSON.stringify(form)));
  const raw = await subtle.exportKey('raw', mine.publicKey);
  return { key: b64url(raw), nonce: b64url(nonce), data: b64url(data) };
}

const STATES = { pending: 'Waiting for you', submitted: 'Sent', cancelled: 'Declined', expired: 'Expired' };

export default function LoginCard({ login }) {
  const [card, setCard] = useState(null);
  const [error, setError] = useState('');
  const [username, setUsername] = useState('');
  const [password, setPassword] = useState('');
  const [remember, setRemember] = useState(true);
  const [name, setName] = useState('');
  const [busy, setBusy] = useState(false);
  const [note, setNote] = useState('');

  useEffect(() => {
    if (!login.request) return;
    api('/secrets/requests/' + enc(login.request))
      .then((c) => {
        setCard(c);
        setUsername(c?.request?.username ?? '');
        setName(c?.request?.name ?? '');
      })
      .catch((e) => setError(e.message || 'This login card is not open any more.'));
  }, [login.request]);

  const site = (card?.request?.origin || login.site || '').replace(/^https:\/\//, '');
  const title = 'Login for ' + (site || 'a site');
  if (!login.request) {
    return (
      <div className="item card login">
        <strong>{title}</strong>
        <div className="error">{login.failure || 'This login card is not open any more.'}</div>
      </div>
    );
  }
  if (!card) {
    return (
      <div className="item card login">
        <strong>{title}</strong>
        {error && <div className="error">{error}</div>}
      </div>
    );
  }
  const r = card.request ?? {};
  const answer = async (body) => {
    setBusy(true);
    setNote('');
    try {
      const ans = await api('/secrets/requests/' + enc(r.id), { method: 'POST', body });
      setCard((c) => ({ ...c, request: ans?.request ?? c.request }));
    } catch (e) {
      setNote(e.message || 'Could not send the login.');
    } finally {
      setPassword('');
      setBusy(false);
    }
  };
  const send = async () => {
    if (!password) {
      setNote('Type the password.');
      return;
    }
    const form = { username: username.trim(), password };
    const body = { remember, name: remember ? name.trim() : '' };
    if (canSeal() && r.publicKey) {
      try {
        body.sealed = await seal(r.id, r.publicKey, form);
      } catch {
        body.sealed = undefined;
      }
    }
    if (!body.sealed) {
      if (card.viaHub) {
        setNote("This browser cannot seal the form here; open this base's own page to answer.");
        setPassword('');
        return;
      }
      body.plain = form;
    }
    await answer(body);
  };

  return (
    <div className="item card login">
      <div className="card-head">
        <i className="fa fa-key" /> <strong>{title}</strong> <span className="meta">{STATES[r.state] ?? r.state}</span>
      </div>
      {r.reason && <p>{r.reason}</p>}
      {r.state === 'pending' && card.viaHub && !card.overHub && (
        <p className="muted">Logins are typed in only on this computer&apos;s own page here (secretsOverHub is off).</p>
      )}
      {r.state === 'pending' && !(card.viaHub && !card.overHub) && (
        <div className="login-form">
          <label>
            Username
            <input value={username} onChange={(e) => setUsername(e.target.value)} autoComplete="off" />
          </label>
          <label>
            Password
            <input type="password" value={password} onChange={(e) => setPassword(e.target.value)} autoComplete="new-password" />
          </label>
          <label className="check">
            <input type="checkbox" checked={remember} onChange={(e) => setRemember(e.target.checked)} /> Remember it and use it again
          </label>
          {remember && (
            <label>
              Name
              <input value={name} placeholder={site} onChange={(e) => setName(e.target.value)} />
            </label>
          )}
          <p className="muted">
            The bot never sees the password; the base types it in only on {site || 'that site'}.
            {card.viaHub && card.overHub ? ' Through the hub, the password is sealed in this browser first.' : ''}
            {remember
              ? ' It is kept encrypted and can be removed under Settings > Logins.'
              : ' It is used once within 15 minutes and not kept.'}
          </p>
          <div className="actions">
            <button className="primary" disabled={busy} onClick={send}>
              Send to the bot&apos;s browser
            </button>
            <button disabled={busy} onClick={() => answer({ cancel: true })}>
              Decline
            </button>
          </div>
        </div>
      )}
      {r.state === 'submitted' && (
        <p>
          {r.saved ? 'Kept in Settings > Logins. ' : 'Given for this once, not kept. '}The bot was told it can fill it now.{' '}
          {r.saved && <button onClick={() => navigate('/settings/logins')}>Open Logins</button>}
        </p>
      )}
      {r.state === 'cancelled' && <p>You declined. The bot was told.</p>}
      {r.state === 'expired' && <p>Nobody answered within 30 minutes. Ask the bot to ask again.</p>}
      {note && <div className="error">{note}</div>}
    </div>
  );
}
