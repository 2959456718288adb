// The sync panel: a button, a bar per phase with the system's own phase
// texts, and afterwards the removed and changed items. The sync runs in ivra
// app; a page that is reloaded meanwhile finds it again (GET /api/sync).
import { get, post } from '../api.js';
import { h, ICONS, icon } from '../dom.js';
import { on } from '../events.js';
import { t } from '../i18n.js';
import { outcome, toast } from '../ui.js';

export function syncPanel(app, { onDone } = {}) {
  const bars = h('div', { class: 'phases' });
  const result = h('div', { class: 'sync-result' });
  const button = h('button', { type: 'button', class: 'button', id: 'sync' }, icon(ICONS.sync), h('span', { text: t('Start Sync') }));
  const panel = h('section', { class: 'panel sync', 'aria-labelledby': 'sync-heading' },
    h('div', { class: 'row' }, h('h3', { id: 'sync-heading', class: 'grow', text: t('Sync') }), button),
    bars, result);
  const phaseBars = new Map();

  function bar(phase) {
    if (!phaseBars.has(phase)) {
      const label = h('span', { text: t(phase) });
      const count = h('span', { class: 'muted small' });
      const progress = h('progress', { max: 1, value: 0, 'aria-label': t(phase) });
      bars.append(h('div', { class: 'bar-line', dataset: { phase } }, label, count, progress));
      phaseBars.set(phase, { progress, count });
    }
    return phaseBars.get(phase);
  }

  function showProgress(p) {
    // Held up by a download of the other lane: said, and the bars follow.
    if (p.kind === 'waiting') {
      // The layer's note is a progress line ("waiting for ..."): shown as a sentence.
      const note = p.message ? t(p.message) : t('Check network connection...');
      result.replaceChildren(outcome('info', note.charAt(0).toUpperCase() + note.slice(1)));
      result.dataset.waiting = 'true';
      return;
    }
    if (p.kind !== 'phase' && p.kind !== 'step') return;
    if (result.dataset.waiting) { delete result.dataset.waiting; result.replaceChildren(); }
    // A phase that has ended shows its bar full; its count (the records of
    // the whole sync, as the core counts them) goes on in the next phase.
    for (const [name, b] of phaseBars) {
      if (name === p.phase) continue;
      if (b.progress.value < b.progress.max) b.progress.value = b.progress.max;
      b.count.textContent = '';
    }
    const b = bar(p.phase);
    if (p.total > 0) {
      b.progress.max = p.total;
      b.progress.value = Math.min(p.done, p.total);
      b.count.textContent = `${p.done} / ${p.total}`;
    } else {
      b.progress.removeAttribute('value');  // a stage without counts: indeterminate
    }
  }

  function showResult(r) {
    for (const b of phaseBars.values()) {
      if (b.progress.hasAttribute('value')) b.progress.value = b.progress.max; else { b.progress.max = 1; b.progress.value = 1; }
      b.count.textContent = '';
    }
    const lists = [];
    if (r.deleted_content?.length) {
      lists.push(h('h4', { text: t('Deleted Content') }),
        h('ul', { class: 'removed' }, r.deleted_content.map((c) => h('li', { text: c.mc_title || `#${c.mc_id ?? c}` }))));
    }
    if (r.update_pending?.length) {
      lists.push(h('h4', { text: t('Changed on the server') }),
        h('ul', { class: 'changed' }, r.update_pending.map((c) => h('li', { text: c.mc_title || `#${c.mc_id ?? c}` }))));
    }
    delete result.dataset.waiting;
    result.replaceChildren(outcome('good', t(r.message || 'Sync Successful'), '', []), ...lists);
  }

  function showFailure(e) {
    delete result.dataset.waiting;
    result.replaceChildren(outcome('bad', e.message || t('Error, please try again.'), e.cause));
  }

  async function run() {
    button.disabled = true;
    phaseBars.clear();
    bars.replaceChildren();
    result.replaceChildren(outcome('info', t('Check network connection...')));
    try {
      const r = await post('/api/sync');
      showResult(r);
      onDone?.(r);
    } catch (e) {
      showFailure(e);
      if (e.status !== 409) onDone?.(null, e);
    } finally {
      button.disabled = false;
    }
  }
  button.addEventListener('click', run);

  const off = on('progress', (p) => { if (p.op === 'sync') showProgress(p); });
  const offEnd = on('sync', (s) => {
    // The end of a sync started by another page (or before a reload).
    if (!button.disabled && s.result) showResult(s.result);
  });
  // A sync that runs already (the page was reloaded): its bars so far.
  get('/api/sync').then((s) => {
    if (s.running) {
      button.disabled = true;
      for (const p of s.progress || []) showProgress(p);
      const wait = on('sync', (end) => {
        wait();
        button.disabled = false;
        if (end.result) { showResult(end.result); onDone?.(end.result); } else if (end.error) showFailure(end.error);
      });
    }
  }).catch(() => {});
  return { panel, run, cleanup: () => { off(); offEnd(); } };
}

export function toastSyncFailure(e) { toast(`${e.message}${e.cause ? ` (${e.cause})` : ''}`, 'bad'); }
// texts: waiting for the download to finish...|another ivra command is using this data folder; waiting...
// texts: Request data...|Updating course...|Updating lesson...|Updating ivra content...|Updating quiz...|Updating test...|Update Successful|Sync Successful
