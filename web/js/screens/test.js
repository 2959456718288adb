// A test: downloaded with its questions, pictures and speech files (the
// pictures shown and the speech played in the page); not downloaded, it
// offers the download first.
import { get, post } from '../api.js';
import { append, h } from '../dom.js';
import { t } from '../i18n.js';
import { on } from '../events.js';
import { act, failure, outcome } from '../ui.js';
import { downloadBars } from './content.js';

// The address of a test's asset that ivra app marked as on the device;
// null otherwise (nothing is asked for).
function asset(testId, kind, id, onDevice) {
  return onDevice ? `/api/tests/${testId}/assets/${kind}/${id}` : null;
}

function questionView(test, q) {
  const pic = asset(test.tst_id, 'question_attachment', q.tq_id, q.attachment_on_device);
  const speech = asset(test.tst_id, 'question_speech', q.tq_id, q.speech_on_device);
  const choices = (q.test_question_choices || []).map((c) => {
    const cpic = (c.test_question_choice_attachments || []).filter((a) => a.on_device).map((a) => h('img', {
      src: asset(test.tst_id, 'choice_attachment', a.tqca_id, true), alt: c.tqc_choice || '', width: a.tqca_width || 96, height: a.tqca_height || 64,
    }));
    const csp = asset(test.tst_id, 'choice_speech', c.tqc_id, c.speech_on_device);
    return h('li', { dataset: { choice: c.tqc_id } },
      h('label', {}, h('input', { type: 'radio', name: `q${q.tq_id}`, value: c.tqc_id }), ` ${c.tqc_answer_set ? `${c.tqc_answer_set}. ` : ''}${c.tqc_choice || ''}`),
      cpic, csp ? h('audio', { controls: true, src: csp, preload: 'metadata', 'aria-label': `${t('Listen')}: ${c.tqc_choice || ''}` }) : null);
  });
  const answer = h('p', { class: 'outcome good', hidden: true, text: `${t('Answer')}: ${(q.test_question_choices || []).filter((c) => Number(c.tqc_is_answer) === 1).map((c) => c.tqc_choice).join(', ')}` });
  return h('li', { class: 'panel', dataset: { question: q.tq_id } },
    h('p', { class: 'message', text: q.tq_question || '' }),
    pic ? h('img', { class: 'question-picture', src: pic, alt: t('Picture of the question') }) : null,
    speech ? h('audio', { controls: true, src: speech, preload: 'metadata', 'aria-label': t('Listen to the question') }) : null,
    h('ul', { class: 'choices' }, choices),
    Number(test.tst_show_answer ?? 1) ? h('button', { type: 'button', class: 'button small secondary', text: t('Show the answer'), onclick: (e) => { answer.hidden = false; e.currentTarget.hidden = true; } }) : null,
    answer);
}

export default {
  depth: 2,
  tab: 'courses',
  title: () => t('Test'),
  async render(root, [id], app) {
    const test = await get(`/api/tests/${encodeURIComponent(id)}`);
    if (!test.downloaded) {
      // Not downloaded: the download first.
      const out = h('div');
      const bars = downloadBars('test-dl');
      bars.el.hidden = true;
      // The download's bars, from the progress of this test's download.
      const off = on('progress', (p) => {
        if (p.op !== 'test' || Number(p.target) !== Number(id) || (p.kind !== 'file' && p.kind !== 'arrived')) return;
        bars.el.hidden = false;
        bars.show({ file: { name: p.name, index: p.index, count: p.count, fraction: p.kind === 'arrived' ? 1 : p.fraction, received: p.received }, overall: p.overall });
      });
      document.getElementById('title').textContent = test.tst_title || t('Test');
      root.append(h('h2', { text: test.tst_title || t('Test') }), outcome('info', test.message, '', [h('button', {
        type: 'button', class: 'button', id: 'download-test', text: t('Download'),
        onclick: async (ev) => {
          out.replaceChildren(outcome('info', t('DOWNLOAD PROGRESS')));
          const r = await act(ev.currentTarget, () => post(`/api/tests/${encodeURIComponent(id)}/download`), { onError: (err) => out.replaceChildren(failure(err)) });
          if (r) app.rerender();
        },
      })]), bars.el, out);
      return off;
    }
    document.getElementById('title').textContent = test.tst_title;
    append(root, [h('h2', { text: test.tst_title }),
      test.tst_start_message && test.tst_start_message !== 'null' ? h('p', { class: 'muted', text: test.tst_start_message }) : null,
      h('ol', { class: 'questions', id: 'questions' }, (test.questions || []).map((q) => questionView(test, q)))]);
    return null;
  },
};
