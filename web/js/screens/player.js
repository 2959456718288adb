// The player: the downloaded video with the subtitles of the chosen mode (a
// WebVTT track that ivra app makes from the script, the exercise tags'
// markup removed), the lines beside it (tap one to play it), previous /
// replay / next line, the playback speed, and the video sound of the
// settings. An item that is not downloaded offers the download first.
import { get } from '../api.js';
import { h, clock, icon, ICONS } from '../dom.js';
import * as downloads from '../downloads.js';
import { t } from '../i18n.js';
import { act, outcome } from '../ui.js';

export default {
  depth: 3,
  tab: 'courses',
  title: () => t('Watch'),
  async render(root, [id, modeName], app) {
    const [item, prefs] = await Promise.all([get(`/api/contents/${encodeURIComponent(id)}`), get('/api/settings')]);
    document.getElementById('title').textContent = item.mc_title;
    if (Number(item.mc_status) === 0) {
      root.append(h('h2', { text: item.mc_title }),
        outcome('info', t('Download this item to watch it.'), '', [h('button', {
          type: 'button', class: 'button', id: 'download-first', text: t('Download'),
          onclick: async (ev) => { if (await act(ev.currentTarget, () => downloads.enqueue([item.mc_id]))) app.go(`#/content/${item.mc_id}`); },
        })]));
      return null;
    }
    const modes = (item.modes || []).filter((m) => m.present);
    const mode = modes.find((m) => m.mode === modeName) || modes[0];
    const video = h('video', { id: 'video', controls: true, preload: 'auto', playsinline: true, src: `/api/media/${item.mc_id}/video` });
    video.muted = !prefs.video_sound;
    if (mode) {
      video.append(h('track', { kind: 'subtitles', default: true, srclang: 'en', label: t(mode.mode), src: `/api/contents/${item.mc_id}/subtitles/${mode.mode}.vtt` }));
    }
    const lines = h('div', { class: 'lines list', id: 'lines', role: 'list', 'aria-label': t('Lines') });
    let cues = [];
    let current = -1;
    let stopAt = null;

    function mark(i) {
      current = i;
      for (const b of lines.querySelectorAll('button')) b.setAttribute('aria-current', String(Number(b.dataset.index) === i));
      const b = lines.querySelector(`button[data-index="${i}"]`);
      b?.scrollIntoView({ block: 'nearest' });
    }
    function playLine(i) {
      if (!cues[i]) return;
      video.currentTime = cues[i].startTime;
      stopAt = null;
      mark(i);
      video.play().catch(() => {});
    }
    function drawLines() {
      lines.replaceChildren(...cues.map((c, i) => h('button', {
        type: 'button', role: 'listitem', dataset: { index: i, start: c.startTime }, onclick: () => playLine(i),
      }, h('span', { class: 'time', text: clock(c.startTime * 1000) }), h('span', { text: c.text }))));
    }
    const track = video.querySelector('track');
    if (track) {
      track.addEventListener('load', () => {
        cues = [...(track.track.cues || [])];
        drawLines();
      });
      track.addEventListener('error', () => lines.replaceChildren(outcome('bad', t('The subtitles cannot be read.'))));
      track.track.mode = 'showing';
    }
    video.addEventListener('timeupdate', () => {
      const now = video.currentTime;
      const i = cues.findIndex((c) => now >= c.startTime && now < c.endTime);
      if (i >= 0 && i !== current) mark(i);
      if (stopAt !== null && now >= stopAt) { video.pause(); stopAt = null; }
    });
    video.addEventListener('error', () => root.prepend(outcome('bad', t('The video cannot be played.'), video.error?.message)));

    const speed = h('select', { id: 'speed', onchange: () => { video.playbackRate = Number(speed.value); } },
      h('option', { value: '0.75', text: '0.75×' }), h('option', { value: '1', text: '1×', selected: true }));
    const modeSelect = h('select', { id: 'mode', onchange: () => app.go(`#/player/${item.mc_id}/${modeSelect.value}`) },
      modes.map((m) => h('option', { value: m.mode, text: t(m.mode), selected: m === mode })));
    const controls = h('div', { class: 'controls' },
      h('button', { type: 'button', class: 'button secondary', id: 'prev-line', 'aria-label': t('Previous line'), onclick: () => playLine(Math.max(0, current - 1)) }, icon(ICONS.prev)),
      h('button', { type: 'button', class: 'button secondary', id: 'replay-line', 'aria-label': t('Replay the line'), onclick: () => playLine(Math.max(0, current)) }, icon(ICONS.replay)),
      h('button', { type: 'button', class: 'button secondary', id: 'next-line', 'aria-label': t('Next line'), onclick: () => playLine(Math.min(cues.length - 1, current + 1)) }, icon(ICONS.next)),
      h('label', { for: 'speed', class: 'small', text: t('Speed') }), speed,
      modes.length > 1 ? [h('label', { for: 'mode', class: 'small', text: t('Mode') }), modeSelect] : null);

    root.append(h('div', { class: 'player with-lines' },
      h('div', {}, video, controls, h('p', { class: 'muted small', text: video.muted ? t('Video sound is off in the settings.') : '' }),
        mode ? h('a', { class: 'button', href: `#/practice/${item.mc_id}/${mode.mode}`, id: 'practise', text: `${t('Practise')}: ${t(mode.mode)}` }) : null),
      h('section', { 'aria-label': t('Lines') }, lines)));
    if (prefs.video_auto_play) video.play().catch(() => {});
    return () => { video.pause(); video.removeAttribute('src'); video.load(); };
  },
};
