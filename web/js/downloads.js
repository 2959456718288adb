// The download queue as ivra app keeps it (GET /api/downloads and the
// "queue" events; kept on the device, so a restart of ivra app resumes
// it): one item runs at a time, the others wait in order. Each
// entry: {mc_id, mc_title, state: "queued"|"running"|"done"|"failed"|"cancelled",
// bytes_total, file: {name, index, count, fraction}, overall, error, cause}.
import { del, get, post } from './api.js';
import { on } from './events.js';

let queue = [];
let problem = null;  // why ivra app cannot keep the queue on the device ({error, cause})
const listeners = new Set();
let loaded = null;

function tell() { for (const fn of listeners) fn(queue, problem); }
function take(reply) { queue = reply.queue; problem = reply.problem || null; tell(); }

export function load() {
  loaded = get('/api/downloads').then((reply) => { take(reply); return queue; });
  return loaded;
}
export function queueProblem() { return problem; }

export function entry(mcId) { return queue.find((e) => Number(e.mc_id) === Number(mcId)); }

export function subscribe(fn) {
  listeners.add(fn);
  if (!loaded) load().catch(() => {});
  return () => listeners.delete(fn);
}

on('queue', take);
on('download', (p) => {
  const e = entry(p.mc_id);
  if (!e) return;
  Object.assign(e, p);
  tell();
});
on('resync', () => { load().catch(() => {}); });

export const enqueue = (ids) => post('/api/downloads', { ids });
export const cancel = (id) => post(`/api/downloads/${id}/cancel`);
export const remove = (id) => del(`/api/contents/${id}`);
export const update = (id) => post(`/api/contents/${id}/update`);
export const dismiss = (id) => del(`/api/downloads/${id}`);
