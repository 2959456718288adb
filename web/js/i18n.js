// The page's texts in the UI language: every text is written in English and
// shown through the application core's translation table (POST /api/texts),
// which answers English or Thai. texts.js lists every text the page uses.
import { post } from './api.js';
import { TEXTS } from './texts.js';

let table = {};
let lang = 'en';
const listeners = new Set();

export function t(english, values) {
  let text = Object.prototype.hasOwnProperty.call(table, english) ? table[english] : english;
  if (values) for (const [k, v] of Object.entries(values)) text = text.split(`{${k}}`).join(String(v));
  return text;
}

export function currentLang() { return lang; }

// Loads the table of the language (en or th) and re-renders what listens.
export async function setLang(code) {
  const reply = await post('/api/texts', { lang: code, texts: TEXTS });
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
