// A long download holds up nothing else: while an item downloads from a
// media server that stalls on every file, the learner favourites a course,
// reads the notices and opens one, each answered while the download still
// runs; a sync started meanwhile says that it waits for the download, and
// runs when the download has ended.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';

import { Stack, go, screenOf, screenshots } from './harness.mjs';

let stack;
let page;

const screen = (name) => screenOf(page, name);

before(async () => {
  ({ stack, page } = await Stack.signedIn({
    download: [],
    // The first fetch starts the notices from now on; one comes after it.
    prepare: async (s) => {
      s.ivra(['notices']);
      await s.server.admin('admin/notice', { crs_id: '1', mn_message: 'Class moved to Friday.', mn_created_by: 'Ajarn Malee' });
    },
  }));
});
after(async () => { await stack?.stop(); });

// The state of the item's entry in ivra app's download queue.
const queueState = (id) => page.evaluate(async (mcId) => {
  const reply = await (await fetch('/api/downloads')).json();
  return reply.queue.find((e) => e.mc_id === mcId)?.state;
}, id);

test('a favourite and the notices are answered during a long download; a sync waits for it', async () => {
  // Every media file waits 6 s on the server: the item's files take
  // 6 s each, whatever the machine does meanwhile.
  await stack.server.admin('admin/fault', { host: 'media', delay_ms: '6000' });
  try {
    await go(page, stack.app.origin, 'content/2');
    await screen('content').locator('#download').click();
    await screen('content').locator('#cancel').waitFor();
    assert.equal(await queueState(2), 'running');
    // Running: the bars, and no longer the note that it waits in the queue.
    await page.waitForFunction(() => !document.querySelector('section.screen:not([hidden]) .download-bars').hidden
      && document.querySelector('section.screen:not([hidden]) #download-outcome').textContent === '');

    await go(page, stack.app.origin, 'courses');
    const star = screen('courses').locator('.card[data-course="3"] .fav');
    await star.click();
    await page.waitForFunction(() => document.querySelector('section.screen:not([hidden]) .card[data-course="3"] .fav')
      ?.getAttribute('aria-pressed') === 'true');
    assert.equal(await queueState(2), 'running', 'the favourite was answered during the download');

    await go(page, stack.app.origin, 'notices');
    await screen('notices').locator('#notice-list li.unread').first().waitFor();
    await screen('notices').locator('#notice-list li a').first().click();
    await page.locator('#notice[data-read="true"]').waitFor();
    assert.equal(await queueState(2), 'running', 'the notices were fetched and one marked read during the download');

    // A sync changes the whole catalogue: it waits for the download, and says so.
    await go(page, stack.app.origin, 'courses');
    await screen('courses').locator('#sync').click();
    const waiting = screen('courses').locator('.sync-result .outcome.info', { hasText: 'waiting for the download to finish' });
    await waiting.waitFor();
    await screenshots(page, 'sync-waits-for-download');
    assert.equal(await queueState(2), 'running');
  } finally {
    await stack.server.admin('admin/fault/clear');
  }
  await screen('courses').locator('.sync-result .outcome.good').waitFor({ timeout: 60000 });
  assert.equal(await queueState(2), 'done', 'the sync ran after the download');
  assert.deepEqual(page.errors, []);
});
