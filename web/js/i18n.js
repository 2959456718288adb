// The page's texts in the UI language: every text is written in English and
// shown through the application core's translation table (GET /texts, which
// answers every text of texts.js in English or Thai; a page of the app's
// own, so it loads without a session too).
import { get } from './api.js';

let table = {};
let lang = 'en';
const listeners = new Set();

export function t(english, values) {
  let text = Object.prototype.hasOwnProperty.call(table, english) ? table[english] : english;
  if (values) for (const [k, v] of Object.entries(values)) text = text.split(`{${k}}`).join(String(v));
  return text;
}

export function currentLang() { return lang; }

// A time (ms since 1970) as the UI language writes it (Thai: the Buddhist era).
export function dateTime(ms) {
  return new Date(ms).toLocaleString(lang === 'th' ? 'th-TH' : 'en-US', { dateStyle: 'medium', timeStyle: 'short' });
}

// Loads the table of the language (en or th; the UI language of the
// settings when none is given) and re-renders what listens.
export async function setLang(code) {
  const reply = await get(code ? `/texts?lang=${encodeURIComponent(code)}` : '/texts');
  table = reply.texts;
  lang = reply.lang;
  document.documentElement.lang = lang;
  translateStatic(document);
  for (const fn of listeners) fn(lang);
}

export function onLangChange(fn) { listeners.add(fn); return () => listeners.delete(fn); }

// The fixed texts of index.html: data-t (text) and data-label (the accessible name).
export function translateStatic(root) {
  for (const el of root.querySelectorAll('[data-t]')) el.textContent = t(el.dataset.t);
  for (const el of root.querySelectorAll('[data-label]')) el.setAttribute('aria-label', t(el.dataset.label));
}
