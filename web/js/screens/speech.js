// Speaking an answer: ivra app says, before the learner speaks, whether a
// speech recogniser is there for the language (GET /api/speech?lang=).
// Without one the page offers typing only and says why.
// With one the learner records the line (getUserMedia and the Web Audio
// API), the page turns the recording into 16 kHz mono PCM and sends it to
// its own ivra app only (POST .../practice/MODE/speech), and the text that
// ivra app chose of the recogniser's candidates becomes the answer.
import { get, request } from '../api.js';
import { h, icon, ICONS } from '../dom.js';
import { t } from '../i18n.js';
import { outcome } from '../ui.js';

const status = new Map();

// Asked once per page and language.
function speechStatus(lang) {
  if (!status.has(lang)) {
    status.set(lang, get(`/api/speech?lang=${encodeURIComponent(lang)}`)
      .catch((e) => ({ available: false, reason: `${e.message}${e.cause ? ` (${e.cause})` : ''}` })));
  }
  return status.get(lang);
}

// Float samples at rate -> 16-bit little-endian PCM at 16 kHz.
export function toPcm16k(samples, rate) {
  const ratio = rate / 16000;
  const n = Math.floor(samples.length / ratio);
  const out = new DataView(new ArrayBuffer(n * 2));
  for (let i = 0; i < n; i++) {
    const start = Math.floor(i * ratio);
    const end = Math.min(samples.length, Math.floor((i + 1) * ratio));
    let sum = 0;
    for (let j = start; j < end; j++) sum += samples[j];
    const v = Math.max(-1, Math.min(1, end > start ? sum / (end - start) : 0));
    out.setInt16(i * 2, v < 0 ? v * 0x8000 : v * 0x7fff, true);
  }
  return out.buffer;
}

async function record(seconds) {
  const stream = await navigator.mediaDevices.getUserMedia({ audio: { channelCount: 1 } });
  const ctx = new AudioContext();
  const source = ctx.createMediaStreamSource(stream);
  const chunks = [];
  await ctx.audioWorklet?.addModule?.('/js/recorder-worklet.js');
  const node = new AudioWorkletNode(ctx, 'ivra-recorder');
  node.port.onmessage = (e) => chunks.push(e.data);
  source.connect(node);
  await new Promise((r) => setTimeout(r, seconds * 1000));
  source.disconnect();
  stream.getTracks().forEach((tr) => tr.stop());
  await ctx.close();
  const total = chunks.reduce((n, c) => n + c.length, 0);
  const all = new Float32Array(total);
  let at = 0;
  for (const c of chunks) { all.set(c, at); at += c.length; }
  return toPcm16k(all, ctx.sampleRate);
}

// Why a language cannot be recognised, in the UI language where the reason
// is one the recogniser gives (others as they come).
function why(reason) {
  if (!reason) return t('no speech recogniser is installed');
  const m = /^no speech model for language (\S+)$/.exec(reason);
  if (m) return t('no speech model for language {lang}', { lang: m[1] });
  return t(reason);
}
// texts: there is no speech-to-text extension|the speech-to-text extension does not tell which languages it recognises

export function speechPanel(app, script, exercise, onText) {
  const box = h('div', { class: 'speech' });
  box.append(h('p', { class: 'muted small', text: '…' }));
  const lang = script.language || 'en';
  speechStatus(lang).then((s) => {
    if (!s.available) {
      box.replaceChildren(h('p', { class: 'muted small', id: 'typing-only', text: `${t('Typing only')}: ${why(s.reason)}` }));
      return;
    }
    const out = h('div');
    const button = h('button', { type: 'button', class: 'button secondary', id: 'speak' }, icon(ICONS.mic), t('Speak'));
    button.addEventListener('click', async () => {
      button.disabled = true;
      out.replaceChildren(outcome('info', t('Listening...')));
      try {
        const pcm = await record(Math.max(2, Math.min(10, ((exercise.end_ms - exercise.start_ms) / 1000 || 3) + 1.5)));
        out.replaceChildren(outcome('info', t('Recognising...')));
        const r = await request('POST', `/api/contents/${script.mc_id}/practice/${script.mode}/speech?index=${exercise.index}&lang=${encodeURIComponent(lang)}`, pcm);
        const text = r.text || '';
        out.replaceChildren(outcome(text ? 'good' : 'bad', text ? `${t('Recognised')}: ${text}` : t('Nothing was recognised.')));
        if (text) onText(text);
      } catch (e) {
        out.replaceChildren(outcome('bad', e.message || t('Error, please try again.'), e.cause));
      } finally {
        button.disabled = false;
      }
    });
    box.replaceChildren(h('div', { class: 'row' }, button,
      s.recognizer ? h('span', { class: 'muted small', id: 'recogniser', text: `${t('Recognised by')} ${s.recognizer}` }) : null), out);
  });
  return box;
}
