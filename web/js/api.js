// The page's way to its own `ivra app`: the session (the one-time token
// exchanged for a cookie, the CSRF value kept in memory only) and JSON
// requests that end in a value or an ApiError, never in silence.

let csrf = null;

export class ApiError extends Error {
  constructor(status, body) {
    super((body && body.error) || `HTTP ${status}`);
    this.status = status;
    this.cause = body && body.cause ? body.cause : '';
    this.kind = body && body.kind ? body.kind : '';
    this.body = body || {};
  }
}

async function parse(res) {
  const type = res.headers.get('Content-Type') || '';
  const body = type.startsWith('application/json') ? await res.json().catch(() => null) : null;
  if (!res.ok) throw new ApiError(res.status, body);
  return body;
}

// Opens the session: the cookie of an earlier visit, else the token of the
// address (#token=...), which is then taken out of the address bar.
export async function openSession() {
  const token = new URLSearchParams(location.hash.slice(1)).get('token');
  if (token) history.replaceState(null, '', location.pathname + location.search);
  let res = null;
  if (token) {
    res = await fetch('/api/session', {
      method: 'POST',
      credentials: 'same-origin',
      headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify({ token }),
    });
  }
  // A reload, or an address used already: the cookie of the first visit.
  if (!res || !res.ok) res = await fetch('/api/session', { credentials: 'same-origin' });
  const body = await parse(res);
  csrf = body.csrf;
  return true;
}

export async function request(method, path, body) {
  const init = { method, credentials: 'same-origin', headers: {} };
  if (method !== 'GET') init.headers['X-Ivra-Csrf'] = csrf || '';
  if (body instanceof Blob || body instanceof ArrayBuffer) {
    init.headers['Content-Type'] = 'application/octet-stream';
    init.body = body;
  } else if (body !== undefined) {
    init.headers['Content-Type'] = 'application/json';
    init.body = JSON.stringify(body);
  }
  let res;
  try {
    res = await fetch(path, init);
  } catch (e) {
    throw new ApiError(0, { error: 'ivra app cannot be reached', cause: String(e.message || e), kind: 'app' });
  }
  return parse(res);
}

export const get = (path) => request('GET', path);
export const post = (path, body = {}) => request('POST', path, body);
export const del = (path, body) => request('DELETE', path, body);
