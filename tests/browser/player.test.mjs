// The player in a real browser: the downloaded video plays with the
// subtitles of the mode (the current line shown and marked in the list),
// tapping a line plays it from its start to its end, previous / replay /
// next line, the speed, the video sound of the settings, and an item that
// is not on the device offers the download first.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';

import { Stack, go, screenOf, screenshots } from './harness.mjs';

let stack;
let page;

const screen = (name) => screenOf(page, name);

before(async () => { ({ stack, page } = await Stack.signedIn({ download: [1] })); });
after(async () => { await stack?.stop(); });

// The sample item 1's listen script: its lines and times, as the subtitles
// show them (the blank's words as the sound says them).
const LINES = [
  ['Good morning! How are you today?', 1.0, 4.0],
  ["I'm fine, thank you. And you?", 4.5, 7.5],
  ['Nice to see you again.', 8.0, 11.0],
  ['See you later, take care!', 11.5, 14.5],
];

const video = () => page.evaluate(() => {
  const v = document.querySelector('#video');
  return { time: v.currentTime, paused: v.paused, muted: v.muted, rate: v.playbackRate };
});
const marked = () => page.evaluate(() => document.querySelector('#lines button[aria-current="true"]')?.dataset.index ?? null);

test('the video plays with the mode\'s subtitles: the time advances and the current line is shown and marked', async () => {
  await go(page, stack.app.origin, 'player/1/listen');
  const lines = screen('player').locator('#lines button');
  await lines.nth(3).waitFor();
  assert.deepEqual((await lines.allTextContents()).map((text) => text.replace(/^\d+:\d\d\.\d/, '')), LINES.map(([text]) => text));
  await page.evaluate(() => document.querySelector('#video').play());
  await page.waitForFunction(() => document.querySelector('#video').currentTime > 1.3, null, { timeout: 30000 });
  await page.waitForFunction((text) => document.querySelector('#cue').textContent === text, LINES[0][0]);
  assert.equal(await marked(), '0');
  await screenshots(page, 'player');
  await page.evaluate(() => document.querySelector('#video').pause());
});

test('tapping a line plays it from its start to its end; previous, replay and next go line by line', async () => {
  await go(page, stack.app.origin, 'player/1/listen');
  const lines = screen('player').locator('#lines button');
  await lines.nth(3).waitFor();
  await lines.nth(2).click();
  const [, start, end] = LINES[2];
  await page.waitForFunction(([s, e]) => {
    const v = document.querySelector('#video');
    return !v.paused && v.currentTime >= s && v.currentTime < e;
  }, [start, end], { timeout: 30000 });
  assert.equal(await marked(), '2');
  assert.equal(await page.locator('#cue').textContent(), LINES[2][0]);
  // It stops at the line's end, before the next line's first word.
  await page.waitForFunction(() => document.querySelector('#video').paused, null, { timeout: 30000 });
  const stopped = await video();
  assert.ok(stopped.time >= end - 0.05 && stopped.time < LINES[3][1], `stopped at ${stopped.time}`);

  for (const [button, line] of [['#next-line', 3], ['#prev-line', 2], ['#replay-line', 2], ['#prev-line', 1]]) {
    await page.click(button);
    await page.waitForFunction(([s, e]) => {
      const v = document.querySelector('#video');
      return v.currentTime >= s && v.currentTime < e;
    }, [LINES[line][1], LINES[line][2]], { timeout: 30000 });
    assert.equal(await marked(), String(line), button);
  }
  await page.evaluate(() => document.querySelector('#video').pause());
});

test('the speed is 0.75x or 1x, and the video sound follows the settings', async () => {
  await go(page, stack.app.origin, 'player/1/listen');
  await screen('player').locator('#speed [data-rate="0.75"]').click();
  assert.equal((await video()).rate, 0.75);
  assert.equal(await page.locator('#speed [data-rate="0.75"]').getAttribute('aria-pressed'), 'true');
  assert.equal((await video()).muted, false);
  assert.equal(await page.locator('#sound-off').count(), 0);
  await screen('player').locator('#speed [data-rate="1"]').click();
  assert.equal((await video()).rate, 1);

  await go(page, stack.app.origin, 'settings');
  await screen('settings').locator('#video-sound').uncheck();
  await screen('settings').locator('#settings-outcome .outcome.good').waitFor();
  await go(page, stack.app.origin, 'player/1/listen');
  await screen('player').locator('#sound-off').waitFor();
  assert.equal((await video()).muted, true);
  await go(page, stack.app.origin, 'settings');
  await screen('settings').locator('#video-sound').check();
  await screen('settings').locator('#settings-outcome .outcome.good').waitFor();
});

test('an item that is not on the device offers the download first, and nothing is asked for that is not there', async () => {
  await go(page, stack.app.origin, 'player/2');
  await screen('player').locator('#download-first').waitFor();
  assert.equal(await page.locator('#video').count(), 0);
  await screenshots(page, 'player-not-downloaded');
  assert.deepEqual(page.notFound, []);
  assert.deepEqual(page.errors, []);
});
