import { useState } from 'react';
import { api, setCSRF } from './lib/api.js';

export default function SignIn({ hubLogin, onSignedIn }) {
  const [username, setUsername] = useState('');
  const [password, setPassword] = useState('');
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState('');

  const submit = async (e) => {
    e.preventDefault();
    setBusy(true);
    setError('');
    try {
      const ans = await api('/login', { method: 'POST', body: { username, password }, signedOut: false });
      setCSRF(ans?.csrfToken);
      await onSignedIn();
    } catch (err) {
      setError(err.message || 'Sign in failed');
    } finally {
      setPassword('');
      setBusy(false);
    }
  };

  return (
    <div className="signin">
      <form onSubmit={submit}>
        <img src="/logo.png" alt="" width="48" height="48" />
        <h1>Sign in to qorv-base</h1>
        {hubLogin ? (
          <p>Use your Quorvel hub account.</p>
        ) : (
          <p>
            Use the login set with <code>qorv-base passwd</code>.
          </p>
        )}
        <label>
          {hubLogin ? 'Username or email' : 'Username'}
          <input name="username" autoComplete="username" value={username} onChange={(e) => setUsername(e.target.value)} autoFocus />
        </label>
        <label>
          Password
          <input name="password" type="password" autoComplete="current-password" value={password} onChange={(e) => setPassword(e.target.value)} />
        </label>
        {error && <div className="error">{error}</div>}
        <button type="submit" disabled={busy || !username || !password}>
          {busy ? 'Signing in…' : 'Sign in'}
        </button>
      </form>
    </div>
  );
}
