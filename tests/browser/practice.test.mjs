// Practice in a real browser: a whole run of a mode by typing, with the
// comparison and the scores ivra practice gives for the same answers; the
// run stored and uploaded to ivra-server; a partial run kept and one
// discarded; the statistics chart; a quiz answered; typing only while no
// speech recogniser is there.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';

import { Stack, go, screenOf, screenshots } from './harness.mjs';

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
  await go(page, stack.app.origin, 'practice/1/listen');
  assert.match(await page.locator('#practice-line .line-text').textContent(), /_+/, 'the line shows its blank');
  assert.match(await page.locator('#typing-only').textContent(), /Typing only/);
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
  await screen('results').locator('#upload').click();
  await screen('results').locator('#upload-outcome .outcome.good').waitFor({ timeout: 20000 });
  await page.waitForFunction(() => document.querySelector('#waiting')?.textContent === '0');
  const state = await stack.server.admin('admin/state');
  assert.equal(state.results, 1, 'ivra-server holds the run');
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

test('the statistics of the server are drawn as a chart', async () => {
  await stack.ivra(['results', 'sync']);
  await go(page, stack.app.origin, 'results');
  await screen('results').locator('#stats svg').waitFor({ timeout: 20000 });
  assert.equal(await page.locator('#stats svg .bar-rect').count(), 7, 'a bar per day of the week');
  const desc = await page.locator('#stats svg desc').textContent();
  assert.match(desc, /\d{4}-\d{2}-\d{2}: [1-9]\d* Runs/, 'today has runs');
  await screenshots(page, 'statistics');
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
