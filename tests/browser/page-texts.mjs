// The texts the page passes through t('...') (and data-t/data-label in
// index.html): what web/js/texts.js must list so that the page asks ivra
// app for each one in the UI language. `node page-texts.mjs --write`
// rewrites texts.js from the sources.
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
export const WEB = path.resolve(here, '../../web');

function files(dir) {
  return fs.readdirSync(dir, { withFileTypes: true }).flatMap((e) => {
    const p = path.join(dir, e.name);
    return e.isDirectory() ? files(p) : [p];
  });
}

export function usedTexts() {
  const found = new Set();
  for (const f of files(path.join(WEB, 'js')).filter((f) => f.endsWith('.js') && !f.endsWith('texts.js'))) {
    const src = fs.readFileSync(f, 'utf8');
    for (const m of src.matchAll(/\bt\(\s*'((?:[^'\\]|\\.)*)'/g)) found.add(m[1].replace(/\\'/g, "'"));
    // Texts named in lists that go through t() later: t(m.mode), t(phase), ...
    for (const m of src.matchAll(/\/\/ texts: (.*)$/gm)) for (const s of m[1].split('|')) found.add(s.trim());
  }
  const html = fs.readFileSync(path.join(WEB, 'index.html'), 'utf8');
  for (const m of html.matchAll(/data-(?:t|label)="([^"]*)"/g)) found.add(m[1]);
  return [...found].sort();
}

export function listedTexts() {
  const src = fs.readFileSync(path.join(WEB, 'js', 'texts.js'), 'utf8');
  return JSON.parse(src.slice(src.indexOf('['), src.lastIndexOf(']') + 1));
}

if (process.argv.includes('--write')) {
  const list = usedTexts();
  fs.writeFileSync(path.join(WEB, 'js', 'texts.js'),
    '// Every English text of the page (made by tests/browser/page-texts.mjs --write;\n' +
    '// a browser test checks that it is complete). The page asks ivra app for\n' +
    '// their translations in the UI language at start and at every change.\n' +
    `export const TEXTS = ${JSON.stringify(list, null, 2)};\n`);
  console.log(`${list.length} texts`);
}
