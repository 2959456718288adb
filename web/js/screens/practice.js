// Practice in one mode: for each line the system's display text with its
// blank (a line without the mode's tag asks for the whole line), the line's
// sound played from the video between the script's times, the answer typed
// (or spoken, when ivra app has a recogniser), the comparison with the
// system's colour markup as styled text, the line's score as ivra practice
// computes it (the best alternative counts) and the accepted answers. At the
// end the run is stored as one transaction; leaving early asks whether to
// keep the partial run.
import { get, post } from '../api.js';
import { h, icon, ICONS } from '../dom.js';
import { t } from '../i18n.js';
import { segmentPlayer } from '../segment.js';
import { act, ask, failure, outcome } from '../ui.js';
import { setResultBadge } from './results.js';
import { speechPanel } from './speech.js';

// The comparison markup of the core ("<font color='#FF0000'>x</font>") as
// elements: only that tag is read; everything else is text.
export function markup(text, cls) {
  const out = [];
  const re = /<font color='(#[0-9A-Fa-f]{6})'>([\s\S]*?)<\/font>/g;
  let last = 0;
  let m;
  while ((m = re.exec(text))) {
    if (m.index > last) out.push(h('span', { class: 'equal', text: text.slice(last, m.index) }));
    out.push(h(cls, { class: cls === 'ins' ? 'delete' : 'insert', text: m[2] }));
    last = re.lastIndex;
  }
  if (last < text.length) out.push(h('span', { class: 'equal', text: text.slice(last) }));
  return out;
}

function lineText(ex) {
  if (!ex.tag_exist) return h('p', { class: 'line-text', text: ex.plain || ex.label });
  return h('p', { class: 'line-text', text: ex.label });
}

export default {
  depth: 3,
  tab: 'courses',
  title: () => t('Practice'),
  async render(root, [id, modeName], app) {
    const script = await get(`/api/contents/${encodeURIComponent(id)}/practice/${encodeURIComponent(modeName)}`);
    document.getElementById('title').textContent = `${script.mc_title} · ${t(script.mode)}`;
    const exercises = script.exercises;
    const answers = [];
    const started = Date.now();
    let index = 0;
    let finished = false;
    const prefs = await get('/api/settings').catch(() => ({ video_sound: true }));

    // The line's sound from the video, between the script's times (when
    // the video is on the device). Listen plays it on request; a new line
    // plays it by itself unless the video sound is off in the settings.
    const audio = script.has_video
      ? h('video', { id: 'line-audio', preload: 'auto', src: `/api/media/${script.mc_id}/video`, hidden: true }) : null;
    const segment = audio ? segmentPlayer(audio) : null;
    const hearOutcome = h('div', { id: 'hear-outcome' });
    // by itself: a new line's own play, which the browser refuses on a page
    // opened without a tap or a key (NotAllowedError); Listen is there for it.
    function playLine(ex, byItself = false) {
      if (!segment || !(ex.end_ms > ex.start_ms)) return;
      hearOutcome.replaceChildren();
      segment.play(ex.start_ms / 1000, ex.end_ms / 1000).catch((e) => {
        if (byItself && e?.name === 'NotAllowedError') return;
        hearOutcome.replaceChildren(outcome('bad', t('The video cannot be played.'), String(e.message || e)));
      });
    }

    const progress = h('progress', { max: exercises.length, value: 0, 'aria-label': t('Lines answered') });
    const counter = h('span', { class: 'muted small' });
    const stage = h('div', { id: 'practice-line', 'aria-live': 'polite' });

    function showLine() {
      const ex = exercises[index];
      counter.textContent = t('Line {i} of {n}', { i: index + 1, n: exercises.length });
      progress.value = index;
      const input = h('input', { id: 'answer', autocomplete: 'off', autocapitalize: 'none', spellcheck: 'false' });
      const result = h('div', { id: 'line-result' });
      const next = h('button', { type: 'button', class: 'button', id: 'next', hidden: true, text: index + 1 < exercises.length ? t('Next line') : t('See the score') });
      const check = h('button', { type: 'submit', class: 'button', id: 'check', text: t('Check') });
      const form = h('form', { class: 'panel', novalidate: true },
        lineText(ex),
        ex.tag_exist ? null : h('p', { class: 'muted small', text: t('This line has no exercise in this mode: say the whole line.') }),
        h('div', { class: 'controls' },
          segment && ex.end_ms > ex.start_ms ? h('button', { type: 'button', class: 'button secondary', id: 'hear', onclick: () => playLine(ex) }, icon(ICONS.play), t('Listen')) : null),
        hearOutcome,
        h('div', { class: 'field' }, h('label', { for: 'answer', text: ex.tag_exist ? t('Your answer for the blank') : t('Your answer: the whole line') }), input),
        speechPanel(app, script, ex, (text) => { input.value = text; form.requestSubmit(); }),
        h('div', { class: 'buttons' }, check, next), result);
      form.addEventListener('submit', async (e) => {
        e.preventDefault();
        if (!check.hidden) {
          const said = input.value;
          const r = await act(check, () => post(`/api/contents/${script.mc_id}/practice/${script.mode}/score`, { index: ex.index, answer: said }),
            { onError: (err) => result.replaceChildren(failure(err)) });
          if (!r) return;
          answers[index] = said;
          input.readOnly = true;
          check.hidden = true;
          next.hidden = false;
          result.replaceChildren(
            h('div', { class: 'diff', id: 'comparison' },
              h('p', {}, h('span', { class: 'muted small', text: `${t('Expected')}: ` }), markup(r.original_sentence || '', 'ins')),
              h('p', {}, h('span', { class: 'muted small', text: `${t('You said')}: ` }), markup(r.user_sentence || '', 'del'))),
            h('p', {}, h('span', { class: 'muted', text: `${t('Score')}: ` }), h('span', { class: 'score', id: 'line-score', text: String(r.score) })),
            (ex.accepted || []).length ? h('p', { class: 'small', id: 'accepted' }, `${t('Accepted answers')}: `, ex.accepted.join(' / ')) : null);
          next.focus();
        }
      });
      next.addEventListener('click', () => {
        index += 1;
        progress.value = index;
        if (index < exercises.length) showLine(); else finish(false);
      });
      stage.replaceChildren(form);
      input.focus();
      if (prefs.video_sound && app.autoHear !== false) playLine(ex, true);
    }

    async function finish(partial) {
      finished = true;
      stage.replaceChildren(outcome('info', t('Saving the run...')));
      const timeUsed = Math.round((Date.now() - started) / 1000);
      try {
        const r = await post(`/api/contents/${script.mc_id}/practice/${script.mode}/runs`, { answers: answers.filter((a) => a !== undefined), time_used: timeUsed });
        setResultBadge(r.results_waiting);
        stage.replaceChildren(h('section', { class: 'panel center', id: 'run-score' },
          h('h2', { text: partial ? t('Partial run kept') : t('Run complete') }),
          h('p', { class: 'score', text: `${r.total_score} / ${r.full_score}` }),
          h('p', { text: t('{n} lines answered', { n: r.lines_answered }) }),
          h('p', { id: 'waiting-count', text: `${t('Result number wait for sync')}: ${r.results_waiting}` }),
          h('div', { class: 'buttons' },
            h('a', { class: 'button', href: '#/results', text: t('Results') }),
            h('a', { class: 'button secondary', href: `#/content/${script.mc_id}`, text: t('Close') }))));
      } catch (e) {
        finished = false;
        stage.replaceChildren(failure(e, () => finish(partial)));
      }
    }

    const leave = h('button', { type: 'button', class: 'button secondary', id: 'leave', text: t('Leave'), onclick: () => app.go(`#/content/${script.mc_id}`) });
    root.append(h('div', { class: 'row' }, h('h2', { class: 'grow', text: `${script.mc_title} · ${t(script.mode)}` }), leave),
      h('div', { class: 'bar-line' }, h('span', { text: t('Lines answered') }), counter, progress), stage, audio);
    if (!exercises.length) { stage.replaceChildren(outcome('bad', t('This script has no line.'))); return null; }
    showLine();

    // Leaving early: keep the partial run, or discard it (as ivra practice asks).
    app.guard = async () => {
      const answered = answers.filter((a) => a !== undefined).length;
      if (finished || answered === 0) return true;
      const choice = await ask(t('Keep this partial run?'), [[t('Yes'), 'keep'], [t('No'), 'discard', 'secondary'], [t('Continue'), 'stay', 'secondary']]);
      if (choice === 'stay' || choice === null) return false;
      if (choice === 'keep') await finish(true);
      return true;
    };
    return () => { app.guard = null; segment?.stop(); if (audio) { audio.removeAttribute('src'); audio.load(); } };
  },
};
