// The player: the downloaded video with the subtitles of the chosen mode (a
// WebVTT track that the learner layer makes from the script, the exercise
// tags' markup removed), the current line shown under the picture, the lines
// beside it (tap one to play it), previous / replay / next line, the
// playback speed (0.75x, 1x) and the video sound of the settings. An item
// whose video is not on the device offers the download first.
import { get } from '../api.js';
import { h, clock, icon, ICONS } from '../dom.js';
import * as downloads from '../downloads.js';
import { t } from '../i18n.js';
import { segmentPlayer } from '../segment.js';
import { act, outcome } from '../ui.js';

const RATES = [0.75, 1];
let rate = 1;  // kept from one item to the next while the page is open

// The reason a file route refused, for the second line of an outcome.
async function whyNot(src) {
  try {
    const res = await fetch(src, { credentials: 'same-origin' });
    if (res.ok) return '';
    const body = await res.json().catch(() => null);
    return (body && body.error) || `HTTP ${res.status}`;
  } catch (e) {
    return String(e.message || e);
  }
}

function downloadFirst(root, item, app) {
  root.append(h('h2', { text: item.mc_title }),
    outcome('info', t('Download this item to watch it.'), '', [h('button', {
      type: 'button', class: 'button', id: 'download-first', text: t('Download'),
      onclick: async (ev) => { if (await act(ev.currentTarget, () => downloads.enqueue([item.mc_id]))) app.go(`#/content/${item.mc_id}`); },
    })]));
}

export default {
  depth: 3,
  tab: 'courses',
  title: () => t('Watch'),
  async render(root, [id, modeName], app) {
    const [item, prefs] = await Promise.all([get(`/api/contents/${encodeURIComponent(id)}`), get('/api/settings')]);
    document.getElementById('title').textContent = item.mc_title;
    if (!item.has_video) { downloadFirst(root, item, app); return null; }

    const modes = (item.modes || []).filter((m) => m.present);
    const mode = modes.find((m) => m.mode === modeName) || modes[0];
    const video = h('video', { id: 'video', controls: true, preload: 'auto', playsinline: true, src: `/api/media/${item.mc_id}/video` });
    video.muted = !prefs.video_sound;
    video.playbackRate = rate;
    video.defaultPlaybackRate = rate;
    const segment = segmentPlayer(video);
    const problems = h('div', { id: 'player-outcome' });
    const caption = h('p', { class: 'caption', id: 'cue' });
    const lines = h('ol', { class: 'lines list', id: 'lines', 'aria-label': t('Lines') });
    let cues = [];
    let current = -1;

    function mark(i) {
      if (i === current) return;
      current = i;
      for (const b of lines.querySelectorAll('button')) {
        if (Number(b.dataset.index) === i) b.setAttribute('aria-current', 'true');
        else b.removeAttribute('aria-current');
      }
      lines.querySelector(`button[data-index="${i}"]`)?.scrollIntoView({ block: 'nearest' });
    }
    // Plays line i from its start to its end.
    function playLine(i) {
      if (!cues[i]) return;
      mark(i);
      caption.textContent = cues[i].text;
      segment.play(cues[i].startTime, cues[i].endTime).catch((e) => {
        problems.replaceChildren(outcome('bad', t('The video cannot be played.'), String(e.message || e)));
      });
    }
    function drawLines() {
      lines.replaceChildren(...cues.map((c, i) => h('li', {}, h('button', {
        type: 'button', dataset: { index: i, start: c.startTime, end: c.endTime }, onclick: () => playLine(i),
      }, h('span', { class: 'time', text: clock(c.startTime * 1000) }), h('span', { text: c.text })))));
    }

    if (mode) {
      const src = `/api/contents/${item.mc_id}/subtitles/${encodeURIComponent(mode.mode)}.vtt`;
      const track = h('track', { kind: 'subtitles', default: true, srclang: item.language || 'en', label: t(mode.mode), src });
      video.append(track);
      // The page draws the current line itself (under the picture, and
      // marked in the list); the browser's own drawing stays off.
      track.track.mode = 'hidden';
      lines.replaceChildren(h('li', { class: 'muted small entry', text: '…' }));
      track.addEventListener('load', () => {
        cues = [...(track.track.cues || [])];
        drawLines();
        if (!cues.length) lines.replaceChildren(h('li', {}, outcome('info', t('This script has no line.'))));
      });
      track.addEventListener('error', async () => {
        lines.replaceChildren(h('li', {}, outcome('bad', t('The subtitles cannot be read.'), await whyNot(src))));
      });
      track.track.addEventListener('cuechange', () => {
        const active = [...(track.track.activeCues || [])];
        if (!active.length) return;  // between two lines the last one stays
        const i = cues.indexOf(active[active.length - 1]);
        caption.textContent = active.map((c) => c.text).join('\n');
        if (i >= 0) mark(i);
      });
    } else {
      lines.replaceChildren(h('li', {}, outcome('info', t('This item has no practice mode.'))));
    }
    video.addEventListener('error', async () => {
      problems.replaceChildren(outcome('bad', t('The video cannot be played.'), video.error?.message || await whyNot(video.src)));
    });

    const speed = h('div', { class: 'segmented speed', role: 'group', 'aria-label': t('Speed'), id: 'speed' },
      RATES.map((r) => h('button', {
        type: 'button', 'aria-pressed': String(r === rate), dataset: { rate: r }, text: `${r}×`,
        onclick: (ev) => {
          rate = r;
          video.playbackRate = r;
          video.defaultPlaybackRate = r;
          for (const b of speed.querySelectorAll('button')) b.setAttribute('aria-pressed', String(b === ev.currentTarget));
        },
      })));
    const modeSelect = h('select', { id: 'mode', onchange: () => app.go(`#/player/${item.mc_id}/${modeSelect.value}`) },
      modes.map((m) => h('option', { value: m.mode, text: t(m.mode), selected: m === mode })));
    const lineButton = (idName, label, iconPaths, next) => h('button', {
      type: 'button', class: 'button secondary', id: idName, 'aria-label': label, title: label,
      onclick: () => { if (cues.length) playLine(next()); },
    }, icon(iconPaths));
    const controls = h('div', { class: 'controls player-controls' },
      h('div', { class: 'line-buttons' },
        lineButton('prev-line', t('Previous line'), ICONS.prev, () => Math.max(0, current - 1)),
        lineButton('replay-line', t('Replay the line'), ICONS.replay, () => Math.max(0, current)),
        lineButton('next-line', t('Next line'), ICONS.next, () => Math.min(cues.length - 1, current + 1))),
      h('div', { class: 'field inline' }, h('span', { class: 'small', text: t('Speed') }), speed),
      modes.length > 1 ? h('div', { class: 'field inline' }, h('label', { for: 'mode', class: 'small', text: t('Mode') }), modeSelect) : null);

    root.append(problems, h('div', { class: 'player with-lines' },
      h('div', { class: 'watch' }, video, caption, controls,
        video.muted ? h('p', { class: 'muted small', id: 'sound-off', text: t('Video sound is off in the settings.') }) : null,
        mode ? h('a', { class: 'button', href: `#/practice/${item.mc_id}/${mode.mode}`, id: 'practise', text: `${t('Practise')}: ${t(mode.mode)}` }) : null),
      h('section', { class: 'line-list', 'aria-label': t('Lines') }, lines)));
    if (prefs.video_auto_play) video.play().catch(() => {});
    return () => { segment.stop(); video.removeAttribute('src'); video.load(); };
  },
};
