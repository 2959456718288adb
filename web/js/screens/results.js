// Results: the practice runs waiting for upload and the latest runs with
// their scores; upload now (with the outcome, and the cause when it fails);
// the statistics of a mode and a duration from the server as a chart,
// readable offline from the last fetch.
import { get, post } from '../api.js';
import { h } from '../dom.js';
import { chart } from '../chart.js';
import { dateTime, t } from '../i18n.js';
import { act, failure, outcome } from '../ui.js';

export const MODES = ['lesson', 'listen', 'semantics', 'pronunciation', 'reading', 'simulation', 'audition', 'ivra', 'experiment'];

export function setResultBadge(n) {
  const b = document.getElementById('result-badge');
  b.hidden = !n;
  b.textContent = String(n || '');
  b.setAttribute('aria-label', t('{n} waiting for upload', { n }));
}

// A run's mode by name (the layer's "mode"), else by its number (1 lesson, 2 listen, ...).
const modeOf = (run) => run.mode || MODES[Number(run.mrh_mode) - 1] || '';

// A time of the records (seconds or milliseconds since 1970, or a text) in local time.
function when(v) {
  const n = Number(v);
  if (!Number.isFinite(n) || n <= 0) return String(v || '');
  return dateTime(n < 1e12 ? n * 1000 : n);
}

// The latest run: its header and one line per exercise with its score.
function latestRun(run) {
  const lines = run.detail || [];
  const total = lines.reduce((n, l) => n + (Number(l.mrd_score) || 0), 0);
  return h('section', { class: 'panel', id: 'latest-run', dataset: { run: run.mrh_id } },
    h('div', { class: 'row' },
      h('div', { class: 'grow' },
        h('div', { class: 'title-line', text: `${run.mc_title || `#${run.mc_id}`}${modeOf(run) ? ` · ${t(modeOf(run))}` : ''}` }),
        h('div', { class: 'muted small', text: when(run.mrh_created) })),
      h('div', { class: 'score', text: `${total} / ${lines.length * 100}` }),
      uploadedChip(run)),
    h('ol', { class: 'run-lines' }, lines.map((l) => h('li', {},
      h('span', { text: l.mrd_title || '' }), ' — ',
      h('em', { text: l.mrd_user_input || '' }), ' ',
      h('strong', { text: String(l.mrd_score ?? 0) })))));
}

const uploadedChip = (run) => (Number(run.mrh_synced) === 1
  ? h('span', { class: 'chip', text: t('Uploaded') }) : h('span', { class: 'chip brand', text: t('Waiting') }));

// The latest runs, newest first: the item's title, the mode, when, the
// score and whether it was uploaded.
function runList(runs) {
  return h('ul', { class: 'list', id: 'run-list' }, runs.map((run) => h('li', { dataset: { run: run.mrh_id } },
    h('div', { class: 'entry' },
      h('div', { class: 'grow' },
        h('div', { class: 'title-line', text: `${run.mc_title || `#${run.mc_id}`}${modeOf(run) ? ` · ${t(modeOf(run))}` : ''}` }),
        h('div', { class: 'muted small', text: when(run.mrh_created) })),
      h('strong', { class: 'run-score', text: String(run.mrh_total_score ?? 0) }),
      uploadedChip(run)))));
}

export default {
  tab: 'results',
  title: () => t('Results'),
  async render(root) {
    const summary = h('div', { id: 'results-summary' });
    const runs = h('div', { id: 'runs' });
    const latestRuns = h('div', { id: 'latest-runs' });
    // Shown when there are runs (the latest run says when there is none).
    const latestRunsSection = h('section', { 'aria-labelledby': 'latest-runs-heading', hidden: true },
      h('h3', { id: 'latest-runs-heading', text: t('Latest runs') }), latestRuns);
    const uploadOut = h('div', { id: 'upload-outcome' });
    const upload = h('button', { type: 'button', class: 'button', id: 'upload', text: t('Start Sync') });

    async function load() {
      try {
        const r = await get('/api/results');
        setResultBadge(r.results_waiting);
        summary.replaceChildren(h('p', {}, h('strong', { text: `${t('Result number wait for sync')}: ` }), h('span', { id: 'waiting', text: String(r.results_waiting) })));
        runs.replaceChildren(r.latest ? latestRun({ ...r.latest, mc_title: r.latest_title || r.latest.mc_title }) : outcome('info', t('No practice run yet.')));
        latestRuns.replaceChildren((r.runs || []).length ? runList(r.runs) : '');
        latestRunsSection.hidden = !(r.runs || []).length;
      } catch (e) {
        latestRuns.replaceChildren();
        latestRunsSection.hidden = true;
        runs.replaceChildren(failure(e, load));
      }
    }
    upload.addEventListener('click', async () => {
      uploadOut.replaceChildren(outcome('info', t('Uploading...')));
      const r = await act(upload, () => post('/api/results/upload'), { onError: (e) => uploadOut.replaceChildren(failure(e)) });
      if (r) { uploadOut.replaceChildren(outcome('good', t('{n} runs uploaded.', { n: r.sent ?? 0 }))); load(); }
    });

    const mode = h('select', { id: 'stats-mode' }, h('option', { value: 'all', text: t('All modes') }), MODES.map((m) => h('option', { value: m, text: t(m) })));
    const duration = h('select', { id: 'stats-duration' }, [['7', t('7 days')], ['30', t('30 days')], ['all', t('All time')]].map(([v, l]) => h('option', { value: v, text: l })));
    const stats = h('div', { id: 'stats', class: 'chart' });
    async function loadStats() {
      stats.replaceChildren(h('p', { class: 'muted', text: '…' }));
      try {
        const s = await get(`/api/statistics?mode=${mode.value}&duration=${duration.value}`);
        const st = (Array.isArray(s.statistics) ? s.statistics[0] : s.statistics) || {};
        stats.replaceChildren(
          s.offline ? outcome('info', `${t('Offline mode.')} ${t('Shown from the last fetch')}: ${when(s.fetched_at)}`,
            s.fetch_error ? `${s.fetch_error.error}${s.fetch_error.cause ? ` (${s.fetch_error.cause})` : ''}` : '') : '',
          h('dl', { class: 'details' },
            h('dt', { text: t('Practice runs') }), h('dd', { text: String(st.practice_count ?? 0) }),
            h('dt', { text: t('Average score') }), h('dd', { text: `${st.average_score ?? 0}%` }),
            h('dt', { text: t('Best score') }), h('dd', { text: `${st.best_score ?? 0}%` })),
          chart(s.graph_data || [], { title: t('Practice runs per day'), runsLabel: t('Runs'), scoreLabel: t('Average score') }));
      } catch (e) {
        stats.replaceChildren(failure(e, loadStats));
      }
    }
    mode.addEventListener('change', loadStats);
    duration.addEventListener('change', loadStats);

    root.append(h('div', { class: 'results-grid' }, h('div', {},
      h('section', { class: 'panel', 'aria-labelledby': 'waiting-heading' },
        h('h2', { id: 'waiting-heading', text: t('Results') }), summary, h('div', { class: 'buttons' }, upload), uploadOut),
      h('section', { 'aria-labelledby': 'runs-heading' }, h('h3', { id: 'runs-heading', text: t('Latest run') }), runs),
      latestRunsSection),
      h('section', { class: 'panel', 'aria-labelledby': 'stats-heading' },
        h('h2', { id: 'stats-heading', text: t('Statistics') }),
        h('div', { class: 'toolbar' },
          h('div', { class: 'field' }, h('label', { for: 'stats-mode', text: t('Mode') }), mode),
          h('div', { class: 'field' }, h('label', { for: 'stats-duration', text: t('Duration') }), duration)),
        stats)));
    await load();
    loadStats();
  },
};
// texts: lesson|listen|semantics|pronunciation|reading|simulation|audition|ivra|experiment
