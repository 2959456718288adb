// One content item: its status and size, the download (size before it
// starts, a bar for the file and one for the whole item, cancel), delete and
// the update of changed files; the player and the practice modes; its
// quizzes; the comments on the learner's results (marked read when seen).
import { get, post } from '../api.js';
import { h, size, icon, ICONS, picture, thumb } from '../dom.js';
import * as downloads from '../downloads.js';
import { t } from '../i18n.js';
import { act, ask, failure, outcome } from '../ui.js';
import { statusMark } from './course.js';

export function downloadBars(idPrefix) {
  const fileLabel = h('span', { id: `${idPrefix}-file-label`, class: 'small' });
  const fileCount = h('span', { class: 'muted small' });
  const file = h('progress', { max: 1, value: 0, 'aria-labelledby': `${idPrefix}-file-label`, dataset: { bar: 'file' } });
  const allLabel = h('span', { id: `${idPrefix}-all-label`, class: 'small', text: t('Whole item') });
  const allCount = h('span', { class: 'muted small' });
  const all = h('progress', { max: 1, value: 0, 'aria-labelledby': `${idPrefix}-all-label`, dataset: { bar: 'item' } });
  const el = h('div', { class: 'download-bars' },
    h('div', { class: 'bar-line' }, fileLabel, fileCount, file),
    h('div', { class: 'bar-line' }, allLabel, allCount, all));
  return {
    el,
    show(e) {
      const f = e.file || {};
      fileLabel.textContent = f.name ? `${t('File')} ${f.index}/${f.count}: ${f.name}` : t('Prepare Download');
      file.value = Math.max(0, Math.min(1, f.fraction || 0));
      fileCount.textContent = f.received ? size(f.received) : '';
      all.value = Math.max(0, Math.min(1, e.overall || 0));
      allCount.textContent = `${Math.floor((e.overall || 0) * 100)}%${e.bytes_total ? ` · ${size(e.bytes_total)}` : ''}`;
    },
  };
}

function modeLinks(item) {
  const shown = (item.modes || []).filter((m) => m.shown);
  if (!shown.length) return h('p', { class: 'muted', text: t('This item has no practice mode.') });
  // A mode is practised from its script on the device.
  if (!shown.some((m) => m.present)) {
    return h('div', {}, h('div', { class: 'chips', id: 'modes' }, shown.map((m) => h('span', { class: 'chip brand', text: t(m.mode) }))),
      h('p', { class: 'muted small', text: t('Download this item to practise it.') }));
  }
  return h('div', { class: 'modes', id: 'modes' }, shown.filter((m) => m.present).map((m) => h('a', {
    class: 'button secondary', href: `#/practice/${item.mc_id}/${m.mode}`, dataset: { mode: m.mode }, text: `${t('Practise')}: ${t(m.mode)}`,
  })));
}

function quizList(reply) {
  if (!reply.quizzes.length) return h('p', { class: 'muted', text: t('No quiz for this item.') });
  return h('ol', { class: 'quizzes', id: 'quizzes' }, reply.quizzes.map((q) => {
    const choices = q.choices || [];
    const answer = h('p', { class: 'outcome good', hidden: true, dataset: { answer: q.quiz_id },
      text: `${t('Answer')}: ${choices.filter((c) => Number(c.qc_is_answer) === 1).map((c) => c.qc_choice).join(', ')}` });
    const reveal = h('button', { type: 'button', class: 'button small secondary', text: t('Show the answer'),
      'aria-label': `${t('Show the answer')}: ${q.quiz_question || ''}`, onclick: () => { answer.hidden = false; reveal.hidden = true; } });
    return h('li', { class: 'panel', dataset: { quiz: q.quiz_id } },
      h('p', { class: 'message', text: q.quiz_question || '' }),
      h('ul', { class: 'choices' }, choices.map((c) => h('li', { text: c.qc_choice || '' }))),
      reveal, answer);
  }));
}

function commentList(reply) {
  const items = reply.comments;
  if (!items.length) return h('p', { class: 'muted', text: t('No comment on your results of this item.') });
  return h('ul', { class: 'list comments' }, items.map((c) => h('li', { class: Number(c.mrc_status) === 1 ? '' : 'unread' },
    h('div', { class: 'entry' }, h('div', { class: 'grow' },
      h('div', { class: 'title-line', text: c.mrc_created_by || '' }),
      h('p', { text: c.mrc_comment || '' }),
      h('div', { class: 'muted small', text: c.mrc_created_local || c.mrc_created_string || '' }))))));
}

export default {
  depth: 2,
  tab: 'courses',
  title: () => t('Content'),
  async render(root, [id], app) {
    const item = await get(`/api/contents/${encodeURIComponent(id)}`);
    document.getElementById('title').textContent = item.mc_title;
    const status = h('div', { id: 'content-status' });
    const actions = h('div', { class: 'buttons', id: 'content-actions' });
    const bars = downloadBars('dl');
    bars.el.hidden = true;
    const result = h('div', { id: 'download-outcome' });

    function draw(e) {
      const st = e?.state;
      const running = st === 'running' || st === 'queued';
      status.replaceChildren(statusMark(st === 'done' ? 1 : item.mc_status), ' ',
        h('span', { class: 'muted', text: `${t('Size')}: ${size(item.mc_file_size)}` }));
      bars.el.hidden = st !== 'running';
      if (st === 'running') bars.show(e);
      if (st === 'queued') result.replaceChildren(outcome('info', t('Waiting in the download queue')));
      else if (st === 'running') result.replaceChildren();
      else if (st === 'failed') result.replaceChildren(outcome('bad', e.error || t('Download failed.'), e.cause));
      else if (st === 'cancelled') result.replaceChildren(outcome('info', t('Download cancelled.')));
      else if (st === 'done') result.replaceChildren(outcome('good', t('Downloaded')));
      const buttons = [];
      if (running) {
        buttons.push(h('button', { type: 'button', class: 'button danger', id: 'cancel', onclick: (ev) => act(ev.currentTarget, () => downloads.cancel(item.mc_id)) }, icon(ICONS.close), t('Cancel')));
      } else if (Number(item.mc_status) === 0 && st !== 'done') {
        buttons.push(h('button', {
          type: 'button', class: 'button', id: 'download',
          onclick: (ev) => act(ev.currentTarget, () => downloads.enqueue([item.mc_id])),
        }, icon(ICONS.download), `${t('Download')} (${size(item.mc_file_size)})`));
      } else {
        buttons.push(h('a', { class: 'button', id: 'watch', href: `#/player/${item.mc_id}` }, icon(ICONS.play), t('Watch')));
        if (Number(item.mc_status) === 2) {
          buttons.push(h('button', { type: 'button', class: 'button secondary', id: 'update', onclick: (ev) => act(ev.currentTarget, () => downloads.update(item.mc_id)) }, icon(ICONS.sync), t('Update')));
        }
        buttons.push(h('button', {
          type: 'button', class: 'button danger', id: 'delete',
          onclick: async (ev) => {
            const yes = await ask(t('Delete the downloaded files of this item?'), [[t('Delete'), true, 'danger'], [t('No'), false, 'secondary']]);
            if (!yes) return;
            const r = await act(ev.currentTarget, () => downloads.remove(item.mc_id), { success: t('Deleted') });
            if (r) { item.mc_status = 0; draw(null); refreshItem(); }
          },
        }, icon(ICONS.trash), t('Delete')));
      }
      actions.replaceChildren(...buttons);
    }

    // The picture and the practice modes as the device has them: read
    // again when a download of the item ends or its files are deleted.
    const pic = h('div', { class: 'content-pic' }, picture(thumb('content', item.mc_id, item.has_thumbnail)));
    const modes = h('div', {}, modeLinks(item));
    async function refreshItem() {
      try {
        Object.assign(item, await get(`/api/contents/${encodeURIComponent(item.mc_id)}`));
      } catch (e) {
        result.replaceChildren(failure(e));
        return;
      }
      pic.replaceChildren(picture(thumb('content', item.mc_id, item.has_thumbnail)));
      modes.replaceChildren(modeLinks(item));
      draw(downloads.entry(item.mc_id));
    }

    let lastState = downloads.entry(item.mc_id)?.state;
    const off = downloads.subscribe(() => {
      const e = downloads.entry(item.mc_id);
      if (e?.state === 'done') item.mc_status = 1;
      draw(e);
      if (e?.state !== lastState && (e?.state === 'done' || e?.state === 'failed' || e?.state === 'cancelled')) refreshItem();
      lastState = e?.state;
    });
    draw(downloads.entry(item.mc_id));

    const quizzes = h('section', { 'aria-labelledby': 'quiz-heading' }, h('h3', { id: 'quiz-heading', text: t('Quizzes') }));
    const comments = h('section', { 'aria-labelledby': 'comment-heading' },
      h('h3', { id: 'comment-heading', text: t('Comments') }));

    root.append(
      h('div', { class: 'content-head' },
        pic,
        h('div', {}, h('h2', { text: item.mc_title }), h('p', { class: 'muted', text: item.mc_description || '' }),
          status, actions, bars.el, result)),
      h('section', {}, h('h3', { text: t('Practice') }), modes),
      quizzes, comments);

    get(`/api/contents/${item.mc_id}/quizzes`).then((r) => quizzes.append(quizList({ quizzes: r.quizs || r.quizzes || [] })))
      .catch((e) => quizzes.append(failure(e)));
    const loadComments = async () => {
      try {
        const r = await get(`/api/contents/${item.mc_id}/comments`);
        comments.append(commentList(r));
        if (r.comments.some((c) => Number(c.mrc_status) !== 1)) {
          // Seen: marked read, and the server told (or told next time).
          const m = await post(`/api/contents/${item.mc_id}/comments/read`);
          comments.append(m.server_told ? outcome('good', t('Marked as read.'))
            : outcome('info', t('Marked as read on this device; the server will be told next time.'), m.cause));
        }
      } catch (e) {
        comments.append(failure(e));
      }
    };
    loadComments();
    return off;
  },
};
