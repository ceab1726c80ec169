// Calls of the base's own API under "/v1".

let csrf = '';

export function setCSRF(token) {
  csrf = token || '';
}

export class APIError extends Error {
  constructor(message, status, body) {
    super(message);
    this.status = status;
    this.body = body;
  }
}

async function readBody(res) {
  const text = await res.text();
  if (!text) return null;
  try {
    return JSON.parse(text);
  } catch {
    return { message: text };
  }
}

// One API call; { signedOut: false } keeps a 401 from signing the page out.
export async function api(route, { method = 'GET', body, headers = {}, signedOut = true, signal, keepalive } = {}) {
  const h = { ...headers };
  if (!Object.keys(h).some((k) => k.toLowerCase() === 'content-type')) h['content-type'] = 'application/json';
  if (csrf && method !== 'GET' && method !== 'HEAD') h['X-CSRF-Token'] = csrf;
  const res = await fetch('/v1' + route, {
    method,
    headers: h,
    credentials: 'same-origin',
    body: body === undefined || typeof body === 'string' || body instanceof Blob ? body : JSON.stringify(body),
    signal,
    keepalive,
  });
  if (res.status === 401 && signedOut) window.dispatchEvent(new Event('qorv-base:signed-out'));
  if (res.status === 204) return undefined;
  const value = await readBody(res);
  if (!res.ok) {
    const v = value && typeof value === 'object' ? value : {};
    const message = typeof v.error === 'string' && v.error ? v.error : typeof v.message === 'string' && v.message ? v.message : `Request failed (${res.status})`;
    throw new APIError(message, res.status, v);
  }
  return value;
}

// A streamed GET: calls onLine with each complete line until the stream ends.
export async function streamLines(route, onLine, { signal } = {}) {
  const res = await fetch('/v1' + route, { credentials: 'same-origin', signal });
  if (res.status === 401) window.dispatchEvent(new Event('qorv-base:signed-out'));
  if (!res.ok) {
    const v = (await readBody(res)) ?? {};
    throw new APIError(v.message || `Request failed (${res.status})`, res.status, v);
  }
  const reader = res.body.getReader();
  const dec = new TextDecoder();
  let buf = '';
  for (;;) {
    const { value, done } = await reader.read();
    if (done) break;
    buf += dec.decode(value, { stream: true });
    const lines = buf.split('\n');
    buf = lines.pop();
    for (const line of lines) onLine(line);
  }
  if (buf) onLine(buf);
}

export const enc = encodeURIComponent;
export const botRoute = (crew, bot) => `/crews/${enc(crew)}/agents/${enc(bot)}`;
