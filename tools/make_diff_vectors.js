#!/usr/bin/env node
// Writes the sentence comparison vectors: one JSON object per line with the
// expected sentence ("before"), the learner's sentence ("after"), the
// operations of the reference diff-match-patch ("diffs": [op, text] with -1
// delete, 0 equal, 1 insert) and both markups as DiffStringer must produce
// them ("original_sentence", "user_sentence").
//
// The reference runs without line mode and with a time limit of an hour:
// above zero, so that its half-match step is on, and never reached, so that
// it always finishes its search as DiffStringer does. It compares UTF-16
// code units. Where it cuts a character outside the Basic Multilingual Plane
// in two (an operation ends between the two units of a surrogate pair),
// DiffStringer keeps the character whole and differs on purpose: such pairs
// go to a second file with their texts only (the test checks there that
// every character stays whole and both texts come out again). The pairs
// come from a fixed seed, so the files are the same on every run.
//
//   cd tools && npm install && node make_diff_vectors.js ../tests/data/diff_vectors.jsonl
//     (also writes ../tests/data/diff_vectors_split.jsonl)

'use strict';

const fs = require('fs');
const DiffMatchPatch = require('diff-match-patch');

const dmp = new DiffMatchPatch();
dmp.Diff_Timeout = 3600;

// Small deterministic generator (mulberry32).
let seed = 0x1f2e3d4c;
function random() {
  seed = (seed + 0x6d2b79f5) | 0;
  let t = seed;
  t = Math.imul(t ^ (t >>> 15), t | 1);
  t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
  return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
}
const pick = (list) => list[Math.floor(random() * list.length)];
const intBelow = (n) => Math.floor(random() * n);

const english = [
  'i am a student',
  'she is happy today',
  'we are going to the market this afternoon',
  'do you want some coffee or tea',
  'the quick brown fox jumps over the lazy dog',
  "don't forget to bring your umbrella",
  'my brother lives in bangkok with his wife',
  'could you tell me the way to the station',
  'it is a wellknown fact that cats like fish',
  'they have been waiting for the bus since seven',
  'what time does the film start tonight',
  'i would like to order a large pizza please',
  'he reads the newspaper every morning before work',
  'our teacher gave us a lot of homework',
  'there is a small cafe on the corner of the street',
  'can i pay by credit card',
  'the weather was terrible so we stayed at home',
  'please speak more slowly i do not understand',
  'how much does this shirt cost',
  'learning a new language takes time and patience',
];

const thai = [
  'ฉันเป็นนักเรียน',
  'วันนี้อากาศดีมาก',
  'คุณชื่ออะไรครับ',
  'เราจะไปตลาดตอนบ่าย',
  'ขอกาแฟร้อนหนึ่งแก้วค่ะ',
  'ห้องน้ำอยู่ที่ไหนครับ',
  'ฉันชอบกินข้าวผัดกุ้ง',
  'พรุ่งนี้เขาจะไปเชียงใหม่',
  'ราคานี้แพงเกินไป ลดได้ไหม',
  'ภาษาไทยไม่ยากอย่างที่คิด',
  'ขอบคุณมากสำหรับความช่วยเหลือ',
  'รถไฟออกกี่โมงคะ',
];

const other = [
  'わたしはがくせいです',
  '今日はいい天気ですね',
  'Grüße aus München',
  'café crème brûlée',
  'ΚΑΛΗΜΕΡΑ κόσμε',
  'привет как дела',
];

const extraWords = ['very', 'really', 'the', 'a', 'not', 'also', 'big', 'small', 'ครับ', 'ค่ะ', 'มาก', 'ไม่'];
const letters = 'abcdefghijklmnopqrstuvwxyz ';
const thaiLetters = 'กขคงจฉชซดตถทนบปผพฟมยรลวสหอฮะาิีึืุูเแโใไ่้๊๋ั็์';

function chars(text) { return Array.from(text); }

// Edits of whole words.
function editWords(sentence) {
  const words = sentence.split(' ');
  const edits = 1 + intBelow(3);
  for (let e = 0; e < edits; e++) {
    const at = intBelow(words.length);
    switch (intBelow(5)) {
      case 0: if (words.length > 1) words.splice(at, 1); break;                 // drop a word
      case 1: words.splice(at, 0, pick(extraWords)); break;                     // add a word
      case 2: words[at] = pick(extraWords); break;                              // replace a word
      case 3: { const b = intBelow(words.length); [words[at], words[b]] = [words[b], words[at]]; break; }
      default: words.splice(at, 0, words[at]); break;                           // say a word twice
    }
  }
  return words.join(' ');
}

// Edits of single letters, as a speech recogniser gets them wrong.
function editLetters(sentence, alphabet) {
  const cs = chars(sentence);
  const edits = 1 + intBelow(4);
  for (let e = 0; e < edits; e++) {
    const at = intBelow(cs.length + 1);
    switch (intBelow(3)) {
      case 0: if (cs.length) cs.splice(Math.min(at, cs.length - 1), 1); break;
      case 1: cs.splice(at, 0, pick(chars(alphabet))); break;
      default: if (cs.length) cs[Math.min(at, cs.length - 1)] = pick(chars(alphabet)); break;
    }
  }
  return cs.join('');
}

function repeated() {
  const unit = pick(['la ', 'ab', 'abc', '-=', 'na', 'ha ', 'ดี', 'มา', 'xyz', 'aab']);
  const times = 2 + intBelow(12);
  return unit.repeat(times).trim();
}

const pairs = [];
const seen = new Set();
function add(before, after) {
  const key = before + '\u0000' + after;
  if (seen.has(key)) return;
  seen.add(key);
  pairs.push([before, after]);
}

// Fixed cases first: empty sides, equal texts, the documented examples.
add('', '');
add('i am a student', '');
add('', 'i am a student');
add('ฉันเป็นนักเรียน', '');
add('', 'ฉันเป็นนักเรียน');
add('i am a student', 'i am a student');
add('i am a student', 'i am student');
add('i am a student', 'i am a student and a teacher');
add('a', 'b');
add('Apples are a fruit.', 'Bananas are also fruit.');
add('qHilloHelloHew', 'xHelloHeHulloy');

for (let n = 0; n < 260; n++) {
  const s = pick(english);
  add(s, editWords(s));
}
for (let n = 0; n < 260; n++) {
  const s = pick(english);
  add(s, editLetters(s, letters));
}
for (let n = 0; n < 130; n++) {
  const s = pick(thai);
  add(s, editLetters(s, thaiLetters));
}
for (let n = 0; n < 70; n++) {
  const s = pick(thai);
  add(s, editWords(s));
}
for (let n = 0; n < 50; n++) {
  const s = pick(other);
  add(s, editLetters(s, letters));
}
for (let n = 0; n < 110; n++) {
  const r = repeated();
  add(r, random() < 0.5 ? editLetters(r, 'abxyz- ') : repeated());
}
for (let n = 0; n < 80; n++) {
  // Unrelated sentences and sentences with one side empty.
  const a = pick(random() < 0.7 ? english : thai);
  const b = random() < 0.2 ? '' : pick(random() < 0.7 ? english : thai);
  if (random() < 0.5) add(a, b); else add(b, a);
}
for (let n = 0; n < 60; n++) {
  // Longer than 100 characters: line mode would start there, and must not.
  const a = pick(english) + ' ' + pick(english) + ' ' + pick(english);
  add(a, editWords(editLetters(a, letters)));
}
for (let n = 0; n < 60; n++) {
  // Case and spacing differences.
  const s = pick(english);
  add(s, random() < 0.5 ? s.toUpperCase() : s.replace(/ /g, random() < 0.5 ? '  ' : ''));
}

// Characters outside the Basic Multilingual Plane (two UTF-16 units each),
// many of them sharing their first unit, and sequences of several.
const emoji = ['😀', '😃', '😄', '😁', '😂', '🙂', '👍', '👎', '👍🏽', '🅰', '🅱', '🅲', '🇹🇭', '🇬🇧',
  '👨‍👩‍👧', '❤️', '𠀀', '𠀁', '𝒜', '𝒞', '🎉', '🎈'];

// Emoji put into, taken out of or changed in a sentence, as a learner's
// keyboard or a recogniser's punctuation gives them.
function editEmoji(sentence) {
  const cs = chars(sentence);
  const edits = 1 + intBelow(3);
  for (let e = 0; e < edits; e++) {
    const at = intBelow(cs.length + 1);
    switch (intBelow(4)) {
      case 0: cs.splice(at, 0, pick(emoji)); break;                                  // add one
      case 1: if (cs.length) cs.splice(Math.min(at, cs.length - 1), 1); break;        // drop a character
      case 2: if (cs.length) cs[Math.min(at, cs.length - 1)] = pick(emoji); break;    // replace a character
      default: { const i = cs.findIndex((c) => c.length > 1); if (i >= 0) cs[i] = pick(emoji); } // change an emoji
    }
  }
  return cs.join('');
}

function withEmoji(sentence) {
  const cs = chars(sentence);
  const n = 1 + intBelow(3);
  for (let k = 0; k < n; k++) cs.splice(intBelow(cs.length + 1), 0, pick(emoji));
  return cs.join('');
}

for (let n = 0; n < 420; n++) {
  const base = pick(random() < 0.7 ? english : random() < 0.6 ? thai : other);
  const s = withEmoji(base);
  switch (intBelow(4)) {
    case 0: add(s, editEmoji(s)); break;
    case 1: add(s, editLetters(s, letters)); break;
    case 2: add(base, s); break;                      // the learner added emoji
    default: add(s, editWords(editEmoji(s))); break;
  }
}
// The two orders of a character and an emoji, and emoji that share their first unit.
add('😀a', 'a😀');
add('a😀', '😀a');
add('😀', '😃');
add('🅰🅲🅱', '🅰🅱');
add('🅰🅱', '🅱🅰🅱');

// Long texts, 1 to 5 KB: paragraphs of the sentences with edits, Thai
// paragraphs, and unrelated paragraphs.
function paragraph(list, bytes) {
  const parts = [];
  let size = 0;
  while (size < bytes) {
    const s = pick(list);
    parts.push(s);
    size += Buffer.byteLength(s) + 1;
  }
  return parts.join(' ');
}
for (let n = 0; n < 4; n++) {
  const a = paragraph(english, 1000 + intBelow(4000));
  let b = a;
  for (let k = 0; k < 8; k++) b = random() < 0.5 ? editWords(b) : editLetters(b, letters);
  add(a, b);
}
for (let n = 0; n < 3; n++) {
  const a = paragraph(thai, 1000 + intBelow(4000));
  let b = a;
  for (let k = 0; k < 6; k++) b = editLetters(b, thaiLetters);
  add(a, b);
}
add(paragraph(english, 2000), paragraph(thai, 2000));
add(paragraph(english, 4000), paragraph(english, 1500));
add(withEmoji(paragraph(english, 3000)), withEmoji(paragraph(english, 3000)));

const mark = (diffs, keep, tag) => diffs
  .filter(([op]) => op !== -keep)
  .map(([op, text]) => (op === 0 ? text : tag + text + '</font>'))
  .join('');

// Whether an operation of the reference ends or begins between the two
// units of a surrogate pair.
const cutsAPair = (diffs) => diffs.some(([, text]) =>
  /^[\uDC00-\uDFFF]/.test(text) || /[\uD800-\uDBFF]$/.test(text));

const lines = [];
const split = [];
for (const [before, after] of pairs) {
  const diffs = dmp.diff_main(before, after, false);
  if (cutsAPair(diffs)) {
    split.push(JSON.stringify({ before, after }));
    continue;
  }
  lines.push(JSON.stringify({
    before,
    after,
    diffs,
    original_sentence: mark(diffs, -1, "<font color='#00FF00'>"),
    user_sentence: mark(diffs, 1, "<font color='#FF0000'>"),
  }));
}

const out = process.argv[2] || '../tests/data/diff_vectors.jsonl';
const splitOut = out.replace(/\.jsonl$/, '') + '_split.jsonl';
fs.writeFileSync(out, lines.join('\n') + '\n');
fs.writeFileSync(splitOut, split.join('\n') + '\n');
console.log(`${lines.length} pairs written to ${out}, ${split.length} that the reference cuts to ${splitOut}`);
