// The page asks ivra app for every text it shows (web/js/texts.js lists
// them all), and the translation table has each one in Thai.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';

import { WEB, listedTexts, usedTexts } from './page-texts.mjs';

test('texts.js lists exactly the texts the page uses (node page-texts.mjs --write makes it)', () => {
  assert.deepEqual(listedTexts(), usedTexts());
});

test('every text of the page has its Thai entry in the translation table', () => {
  const table = JSON.parse(fs.readFileSync(path.join(WEB, '..', 'resources', 'embed', 'lang.json'), 'utf8'));
  const missing = listedTexts().filter((text) => !(table[text] && typeof table[text].th === 'string' && table[text].th));
  assert.deepEqual(missing, []);
});
