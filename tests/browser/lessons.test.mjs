// A catalogue organised in lessons, in a real browser: the pictures of the
// courses, lessons and items that are on the device (and only those asked
// for), the learner's own picture, and a test downloaded with its pictures
// shown and its speech played.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';

import { Stack, go, screenOf, screenshots } from './harness.mjs';

let stack;
let page;

const screen = (name) => screenOf(page, name);

before(async () => { ({ stack, page } = await Stack.signedIn({ download: [5], start: { lessonList: true } })); });
after(async () => { await stack?.stop(); });

// Whether every picture matched by selector was drawn (loaded and decoded).
const drawn = (selector) => page.waitForFunction((sel) => {
  const all = [...document.querySelectorAll(sel)];
  return all.length > 0 && all.every((img) => img.tagName === 'IMG' && img.complete && img.naturalWidth > 0);
}, selector, { timeout: 30000 });

test('the pictures of the courses, the lessons, the items and the learner are shown from the device', async () => {
  await go(page, stack.app.origin, 'courses');
  // The learner's picture, fetched at sign-in (the sample server's pink disc).
  await drawn('#user-picture');
  assert.match(await page.locator('#user-picture').getAttribute('src'), /^\/api\/user\/picture/);
  await screen('courses').locator('.card').nth(2).waitFor();
  await drawn('section.screen:not([hidden]) .card img.thumb');
  assert.equal(await screen('courses').locator('.card img.thumb').count(), 3);
  await go(page, stack.app.origin, 'course/3');
  await screen('course').locator('[data-lesson="32"]').waitFor();
  await drawn('section.screen:not([hidden]) .course-head img.thumb');
  await drawn('section.screen:not([hidden]) .lesson-head img.thumb');
  assert.equal(await screen('course').locator('.lesson-head img.thumb').count(), 2);
  // Item 5 is downloaded (its picture is there); item 6 is not.
  await drawn('section.screen:not([hidden]) [data-content="5"] img.thumb');
  assert.equal(await screen('course').locator('[data-content="6"] .thumb.placeholder').count(), 1);
  assert.doesNotMatch(await screen('course').textContent(), /\bnull\b|undefined/);
  await screenshots(page, 'lessons');
  assert.deepEqual(page.notFound, []);
});

test('a test is downloaded, then its pictures are shown and its speech is played', async () => {
  await go(page, stack.app.origin, 'course/3');
  await screen('course').locator('a[href="#/test/1"]').click();
  await screen('test').locator('#download-test').click();
  await screen('test').locator('#questions').waitFor({ timeout: 30000 });
  await drawn('section.screen:not([hidden]) [data-question="101"] img.question-picture');
  await drawn('section.screen:not([hidden]) [data-question="101"] .choices img');
  assert.equal(await screen('test').locator('[data-question="101"] .choices img').count(), 3);
  const speech = screen('test').locator('[data-question="102"] audio').first();
  await speech.evaluate((a) => a.play());
  await page.waitForFunction(() => {
    const a = document.querySelector('section.screen:not([hidden]) [data-question="102"] audio');
    return a && a.currentTime > 0.2;
  }, null, { timeout: 30000 });
  assert.equal(await screen('test').locator('[data-question="102"] .choices audio').count(), 3);
  assert.doesNotMatch(await screen('test').textContent(), /\bnull\b|undefined/);
  await screenshots(page, 'test');
  assert.deepEqual(page.notFound, []);
  assert.deepEqual(page.errors, []);
});
