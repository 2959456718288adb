// Practice in a real browser: a whole run of a mode by typing, with the
// comparison and the scores ivra practice gives for the same answers; the
// run stored and uploaded to ivra-server; a partial run kept and one
// discarded; the statistics chart; a quiz answered;
// the answer spoken through the desktop speech recogniser.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, test } from 'node:test';

import { PHONE, Stack, go, launchBrowser, screenOf, screenshots } from './harness.mjs';

let stack;
let page;

const screen = (name) => screenOf(page, name);

before(async () => { ({ stack, page } = await Stack.signedIn()); });
after(async () => { await stack?.stop(); });

// Answers the current line; resolves with the line's score as shown.
async function answer(text) {
  await page.fill('#answer', text);
  await page.click('#check');
  await page.locator('#line-score').waitFor();
  return Number(await page.locator('#line-score').textContent());
}

test('a whole run by typing scores each line as ivra practice does, and is stored and uploaded', async () => {
  // No run yet: said once, with no empty list of the latest runs.
  await go(page, stack.app.origin, 'results');
  await screen('results').locator('#runs .outcome.info').waitFor();
  assert.equal(await page.locator('#latest-runs-heading').isVisible(), false);

  await go(page, stack.app.origin, 'practice/1/listen');
  assert.match(await page.locator('#practice-line .line-text').textContent(), /_+/, 'the line shows its blank');
  // Speaking is offered beside typing, and the page says by which
  // recogniser before the learner speaks.
  await page.locator('#speak').waitFor();
  assert.match(await page.locator('#recogniser').textContent(), /\S/);
  const scores = [];
  const answers = ['morning', 'good', 'sea', 'soon'];
  for (const [i, a] of answers.entries()) {
    scores.push(await answer(a));
    if (i === 2) {
      // The comparison in the system's colours: "see" expected, "sea" said.
      assert.equal(await page.locator('#comparison .delete').first().textContent(), 'e');
      assert.equal(await page.locator('#comparison .insert').first().textContent(), 'a');
      assert.match(await page.locator('#accepted').textContent(), /see/);
      await screenshots(page, 'practice-line');
    }
    await page.click('#next');
  }
  // The scores of the same answers in `ivra compare`'s rule, written out:
  // 100 equal, 0 no character kept of "fine", 66 two of three, 100 an alternative.
  assert.deepEqual(scores, [100, 0, 66, 100]);
  await page.locator('#run-score').waitFor();
  assert.match(await page.locator('#run-score .score').textContent(), /^266 \/ 400$/);
  assert.match(await page.locator('#waiting-count').textContent(), /1$/);
  await screenshots(page, 'practice-score');

  const stored = JSON.parse(stack.ivra(['results', '--json']));
  assert.equal(stored.results_waiting, 1);

  await go(page, stack.app.origin, 'results');
  await screen('results').locator('#latest-run').waitFor();
  // The latest runs with their items' titles and modes.
  const runs = screen('results').locator('#run-list li');
  await runs.first().waitFor();
  assert.equal(await runs.count(), 1);
  assert.match(await runs.first().textContent(), /^Hello and goodbye · listen.*266/);
  assert.match(await page.locator('#latest-run .title-line').textContent(), /^Hello and goodbye · listen$/);
  await screen('results').locator('#upload').click();
  await screen('results').locator('#upload-outcome .outcome.good').waitFor({ timeout: 20000 });
  await page.waitForFunction(() => document.querySelector('#waiting')?.textContent === '0');
  const state = await stack.server.admin('admin/state');
  assert.equal(state.results, 1, 'ivra-server holds the run');
});

test('a line\'s sound is played from the video, from the line\'s start to its end', async () => {
  await go(page, stack.app.origin, 'practice/1/listen');
  await page.fill('#answer', 'morning');
  await page.click('#check');
  await page.click('#next');
  // Line 2 of the script: 4.5 s to 7.5 s.
  await page.locator('#hear').click();
  await page.waitForFunction(() => {
    const a = document.querySelector('#line-audio');
    return !a.paused && a.currentTime >= 4.5 && a.currentTime < 7.5;
  }, null, { timeout: 30000 });
  await page.waitForFunction(() => document.querySelector('#line-audio').paused, null, { timeout: 30000 });
  const stopped = await page.evaluate(() => document.querySelector('#line-audio').currentTime);
  assert.ok(stopped >= 7.45 && stopped < 8.0, `stopped at ${stopped}`);
  await page.click('#leave');
  await page.locator('dialog[open]').getByRole('button', { name: 'No' }).click();
  await page.waitForFunction(() => document.documentElement.dataset.route === 'content/1');
});

test('a line\'s own sound that the browser will not play without a tap is no failure; Listen\'s is', async () => {
  // The browser's answer to a play before the learner has tapped or typed
  // (a practice page opened by its address or reloaded).
  const context = await stack.browser.newContext({ viewport: PHONE, locale: 'en-US' });
  await context.addInitScript(() => {
    HTMLMediaElement.prototype.play = () => Promise.reject(
      new DOMException("play() failed because the user didn't interact with the document first.", 'NotAllowedError'));
  });
  try {
    const fresh = await context.newPage();
    await fresh.goto(stack.app.address);
    await fresh.waitForFunction(() => document.documentElement.dataset.ready === 'true');
    await go(fresh, stack.app.origin, 'practice/1/listen');
    await fresh.locator('#answer').waitFor();
    await fresh.waitForTimeout(300);
    assert.equal(await fresh.locator('#hear-outcome').textContent(), '', 'the new line\'s own play refused: said nowhere');
    await fresh.locator('#hear').click();
    await fresh.locator('#hear-outcome .outcome').waitFor();
    assert.match(await fresh.locator('#hear-outcome').textContent(), /The video cannot be played\./);
  } finally {
    await context.close();
  }
});

test('leaving early keeps the partial run when asked, and discards it when not', async () => {
  const before = JSON.parse(stack.ivra(['results', '--json'])).results_waiting;
  await go(page, stack.app.origin, 'practice/1/listen');
  await answer('morning');
  await page.click('#next');
  await page.click('#leave');
  const dialog = page.locator('dialog[open]');
  await dialog.waitFor();
  await screenshots(page, 'practice-leave');
  await dialog.getByRole('button', { name: 'Yes' }).click();
  await page.waitForFunction(() => document.documentElement.dataset.route === 'content/1');
  assert.equal(JSON.parse(stack.ivra(['results', '--json'])).results_waiting, before + 1);

  await go(page, stack.app.origin, 'practice/1/listen');
  await answer('morning');
  await page.click('#leave');
  await page.locator('dialog[open]').getByRole('button', { name: 'No' }).click();
  await page.waitForFunction(() => document.documentElement.dataset.route === 'content/1');
  assert.equal(JSON.parse(stack.ivra(['results', '--json'])).results_waiting, before + 1, 'nothing more stored');
});

test('a screen asked for while the one before still slides in is drawn, however long its reply takes', async () => {
  // Results to the item: the item slides in (150 ms, then 200 ms). At once
  // the practice is asked for, and its script comes after that slide has
  // ended (a slow ivra app): the end of the slide leaves the practice be.
  await go(page, stack.app.origin, 'results');
  await page.route('**/api/contents/1/practice/listen', async (r) => {
    await new Promise((resolve) => setTimeout(resolve, 1000));
    await r.continue();
  });
  try {
    await page.evaluate(() => { location.hash = '#/content/1'; });
    await page.waitForFunction(() => document.documentElement.classList.contains('in-transition'));
    await page.evaluate(() => { location.hash = '#/practice/1/listen'; });
    await page.waitForFunction(() => document.documentElement.dataset.route === 'practice/1/listen');
    await screen('practice').locator('#answer').waitFor({ timeout: 10000 });
  } finally {
    await page.unroute('**/api/contents/1/practice/listen');
  }
  await go(page, stack.app.origin, 'results');
});

test('the statistics of the server are drawn as a chart', async () => {
  await stack.ivra(['results', 'sync']);
  await go(page, stack.app.origin, 'results');
  await screen('results').locator('#stats svg').waitFor({ timeout: 20000 });
  assert.equal(await page.locator('#stats svg .bar-rect').count(), 7, 'a bar per day of the week');
  const desc = await page.locator('#stats svg desc').textContent();
  assert.match(desc, /\d{4}-\d{2}-\d{2}: [1-9]\d* Runs/, 'today has runs');
  // The runs axis counts in whole numbers, each step its own.
  const steps = (await page.locator('#stats svg text[text-anchor="end"]').allTextContents()).filter((s) => /^\d/.test(s));
  assert.equal(steps.length, 5);
  assert.ok(steps.every((s) => /^\d+$/.test(s)) && new Set(steps).size === 5, `axis ${steps}`);
  await page.locator('#stats').scrollIntoViewIfNeeded();
  await screenshots(page, 'statistics');

  // Without the server: the statistics of the last fetch, said to be so.
  await stack.server.stop();
  try {
    await page.reload();
    const offline = screen('results').locator('#stats .outcome.info');
    await offline.waitFor({ timeout: 30000 });
    assert.match(await offline.textContent(), /Offline mode\. Shown from the last fetch: .*\d/);
    assert.match(await offline.textContent(), /connection refused|refused/i);
    assert.equal(await page.locator('#stats svg .bar-rect').count(), 7);
    await page.locator('#stats').scrollIntoViewIfNeeded();
    await screenshots(page, 'statistics-offline');
  } finally {
    await stack.server.start();
  }
});

test('a quiz is answered on request', async () => {
  await go(page, stack.app.origin, 'content/1');
  const quiz = screen('content').locator('[data-quiz="1"]');
  await quiz.waitFor();
  assert.equal(await quiz.locator('[data-answer]').isHidden(), true);
  await quiz.getByRole('button').click();
  assert.match(await quiz.locator('[data-answer]').textContent(), /Good morning!/);
  await screenshots(page, 'quiz');
});

// A WAV file of `text` spoken by espeak-ng, followed by silence, for
// Chromium's fake microphone (which plays it in a loop).
function spokenWav(text, file) {
  const r = spawnSync('espeak-ng', ['-v', 'en-us', '-s', '140', '-w', file, text]);
  if (r.status !== 0) throw new Error(`espeak-ng failed: ${r.stderr}`);
  const wav = fs.readFileSync(file);
  const rate = wav.readUInt32LE(24);
  const silence = Buffer.alloc(rate * 2 * 6);  // six seconds, 16-bit mono
  const data = wav.indexOf('data', 12);
  const body = Buffer.concat([wav.subarray(data + 8), silence]);
  const head = Buffer.from(wav.subarray(0, data + 8));
  head.writeUInt32LE(head.length - 8 + body.length, 4);
  head.writeUInt32LE(body.length, data + 4);
  fs.writeFileSync(file, Buffer.concat([head, body]));
}

test('a line answered by speaking: the recording goes to ivra app, the recogniser\'s answer is scored', async () => {
  const wav = path.join(stack.dir, 'morning.wav');
  spokenWav('morning', wav);
  const browser = await launchBrowser(['--use-fake-device-for-media-stream', '--use-fake-ui-for-media-stream',
    `--use-file-for-fake-audio-capture=${wav}`]);
  try {
    const context = await browser.newContext({ viewport: PHONE, permissions: ['microphone'] });
    const speaking = await context.newPage();
    const sent = [];
    speaking.on('request', (r) => sent.push(new URL(r.url()).host));
    // The address that the first browser opened opens this one too.
    await speaking.goto(stack.app.address);
    await speaking.waitForFunction(() => document.documentElement.dataset.ready === 'true');
    await go(speaking, stack.app.origin, 'practice/1/listen');
    await speaking.locator('#speak').click();
    await speaking.locator('#line-score').waitFor({ timeout: 60000 });
    const heard = await speaking.locator('#answer').inputValue();
    assert.notEqual(heard, '', 'the recogniser gave an answer');
    assert.match(await speaking.locator('#comparison').textContent(), /morning/);
    await screenshots(speaking, 'practice-spoken');
    assert.deepEqual([...new Set(sent)], [`127.0.0.1:${stack.app.port}`], 'the page sends only to its own ivra app');
  } finally {
    await browser.close();
  }
  page = await stack.open(PHONE);
});
