// Reference for the sentence comparison benchmark: diff-match-patch on node
// (default timeout, no line mode) with both font-colour markups, over every
// pair of the vector file.
//   node diff_reference.mjs <diff_vectors.jsonl>
import fs from 'fs';
import { createRequire } from 'module';
import { measure } from './measure.mjs';

const require = createRequire(import.meta.url);
const DiffMatchPatch = require('diff-match-patch');
const dmp = new DiffMatchPatch();

const pairs = fs.readFileSync(process.argv[2], 'utf8').split('\n').filter(Boolean)
  .map((line) => JSON.parse(line)).map((v) => [v.before, v.after]);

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
