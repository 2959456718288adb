// Reference for the sentence comparison benchmark: diff-match-patch on node
// (default timeout, no line mode) with both font-colour markups, over the
// pairs of the vector file: the pairs of sentences (both sides at most LIMIT
// UTF-8 bytes) or the pairs of paragraphs (the others).
//   node diff_reference.mjs <diff_vectors.jsonl> [sentences|paragraphs] [LIMIT]
import fs from 'fs';
import { createRequire } from 'module';
import { measure } from './measure.mjs';

const require = createRequire(import.meta.url);
const DiffMatchPatch = require('diff-match-patch');
const dmp = new DiffMatchPatch();

const which = process.argv[3] || 'all';
const limit = Number(process.argv[4] || Infinity);
const isParagraph = ([a, b]) => Buffer.byteLength(a) > limit || Buffer.byteLength(b) > limit;
const pairs = fs.readFileSync(process.argv[2], 'utf8').split('\n').filter(Boolean)
  .map((line) => JSON.parse(line)).map((v) => [v.before, v.after])
  .filter((p) => which === 'all' || (which === 'paragraphs') === isParagraph(p));

function compare(before, after) {
  const diffs = dmp.diff_main(before, after, false);
  let original = '';
  let user = '';
  for (const [op, text] of diffs) {
    if (op === 0) { original += text; user += text; }
    else if (op === -1) original += "<font color='#00FF00'>" + text + '</font>';
    else user += "<font color='#FF0000'>" + text + '</font>';
  }
  return original.length + user.length;
}

measure(() => {
  let n = 0;
  for (const [before, after] of pairs) n += compare(before, after);
  return n;
});
