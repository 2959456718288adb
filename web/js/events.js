// The one event stream of ivra app (GET /api/events): progress of long
// operations and notifications. Listeners subscribe per event type; after a
// lost connection (or a "resync" from the server) the "resync" listeners
// reload what they show, since events may have been missed meanwhile.
const listeners = new Map();
let source = null;
let lost = false;

function dispatch(type, data) {
  for (const fn of listeners.get(type) || []) {
    try { fn(data); } catch (e) { console.error(e); }
  }
}

const TYPES = ['progress', 'download', 'queue', 'signed-out', 'notice', 'results', 'sync', 'settings'];

export function connect() {
  if (source) return;
  source = new EventSource('/api/events');
  for (const type of TYPES) {
    source.addEventListener(type, (e) => dispatch(type, JSON.parse(e.data)));
  }
  source.addEventListener('resync', () => dispatch('resync', {}));
  source.addEventListener('open', () => {
    dispatch('connection', { open: true });
    if (lost) { lost = false; dispatch('resync', {}); }
  });
  source.addEventListener('error', () => {
    lost = true;
    dispatch('connection', { open: false });
  });
}

export function on(type, fn) {
  if (!listeners.has(type)) listeners.set(type, new Set());
  listeners.get(type).add(fn);
  return () => listeners.get(type).delete(fn);
}
