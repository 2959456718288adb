// Notices and comments in a real browser: new notices with their unread
// marks and count, one opened, all marked read, some deleted; the comments
// on an item's results marked read when seen, the server told, or told next
// time when it could not be.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';

import { Stack, go, screenOf, screenshots } from './harness.mjs';

let stack;
let page;

const screen = (name) => screenOf(page, name);

before(async () => {
  ({ stack, page } = await Stack.signedIn({
    // The first fetch starts the notices from now on; two come after it.
    prepare: async (s) => {
      s.ivra(['notices']);
      await s.server.admin('admin/notice', { crs_id: '1', mn_message: 'Class moved to Friday. ย้ายเรียนเป็นวันศุกร์', mn_created_by: 'Ajarn Malee' });
      await s.server.admin('admin/notice', { crs_id: '2', mn_message: 'Bring your phrase book.', mn_created_by: 'Khun Dao' });
    },
  }));
});
after(async () => { await stack?.stop(); });

test('new notices come with their unread marks and count; one opens, all are marked read, one is deleted', async () => {
  await go(page, stack.app.origin, 'notices');
  await screen('notices').locator('#notice-list li').nth(1).waitFor();
  assert.equal(await page.locator('#notice-list li.unread').count(), 2);
  assert.equal(await page.locator('#unread-count').textContent(), '2 unread');
  assert.equal(await page.locator('#notice-badge').textContent(), '2');
  // Newest first.
  assert.deepEqual(await page.locator('#notice-list .title-line').allTextContents(), ['Khun Dao', 'Ajarn Malee']);
  await screenshots(page, 'notices');

  await page.locator('#notice-list li', { hasText: 'Ajarn Malee' }).locator('a').click();
  await screen('notice').locator('#notice').waitFor();
  assert.match(await page.locator('#notice').textContent(), /Class moved to Friday\. ย้ายเรียนเป็นวันศุกร์/);
  // Opened: marked read, on the device as in the count.
  await page.locator('#notice[data-read="true"]').waitFor();
  assert.equal(await page.locator('#notice-badge').textContent(), '1');
  await screenshots(page, 'notice');
  const opened = JSON.parse(stack.ivra(['notices', '--offline', '--json'])).notices.find((n) => n.mn_created_by === 'Ajarn Malee');
  assert.equal(Boolean(opened.mn_readed), true);

  await go(page, stack.app.origin, 'notices');
  await page.waitForFunction(() => document.querySelector('#unread-count')?.textContent === '1 unread');
  assert.deepEqual(await page.locator('#notice-list li.unread .title-line').allTextContents(), ['Khun Dao']);
  await screen('notices').locator('#read-all').click();
  await page.waitForFunction(() => document.querySelector('#unread-count')?.textContent === '0 unread');
  assert.equal(await page.locator('#notice-list li.unread').count(), 0);
  assert.equal(await page.locator('#notice-badge').isHidden(), true);

  const id = await page.locator('#notice-list li', { hasText: 'Khun Dao' }).getAttribute('data-notice');
  await page.locator(`#pick-${id}`).check();
  await page.click('#delete-selected');
  await page.locator('dialog[open]').getByRole('button', { name: 'Delete' }).click();
  await page.waitForFunction(() => document.querySelectorAll('#notice-list li').length === 1);
  const stored = JSON.parse(stack.ivra(['notices', '--offline', '--json']));
  assert.deepEqual(stored.notices.map((n) => n.mn_created_by), ['Ajarn Malee']);
});

test('an item\'s comments are marked read when seen, and told to the server next time when it cannot be told', async () => {
  await go(page, stack.app.origin, 'content/1');
  const comments = screen('content').locator('.comments');
  await comments.waitFor();
  assert.ok(await comments.locator('li').count() >= 2);
  await screen('content').locator('section[aria-labelledby="comment-heading"] .outcome.good').waitFor();
  await comments.scrollIntoViewIfNeeded();
  await screenshots(page, 'comments');
  const reads = (await stack.server.admin('admin/comment/reads')).reads;
  assert.equal(reads.length, 1, 'the server was told once');

  // A new comment, and a server that refuses the read report.
  await stack.server.admin('admin/comment', { user_id: '1', crs_id: '1', mc_id: '1', mrc_comment: 'Well done today.', mrc_created_by: 'Ajarn Malee' });
  await stack.server.admin('admin/fault', { status: '503', prefix: '/zindra/zindra_api/update_zindra_result_comments', times: '1' });
  // Away (to a screen that sends nothing) and back.
  await go(page, stack.app.origin, 'downloads');
  await go(page, stack.app.origin, 'content/1');
  const later = screen('content').locator('section[aria-labelledby="comment-heading"] .outcome.info');
  await later.waitFor({ timeout: 20000 });
  assert.match(await later.textContent(), /told next time/);
  assert.match(await comments.textContent(), /Well done today\./);
});

test('a notice\'s time is written as the UI language writes it, whatever the browser\'s language', async () => {
  // The browser speaks en-US; the app is switched to Thai.
  await go(page, stack.app.origin, 'settings');
  await screen('settings').locator('[data-lang="th"]').click();
  await page.waitForFunction(() => document.documentElement.lang === 'th');
  try {
    await go(page, stack.app.origin, 'notices');
    const time = screen('notices').locator('#notice-list li .muted.small').first();
    await time.waitFor();
    // Thai dates count the years of the Buddhist era (2027 is 2570).
    const year = new Date().getUTCFullYear() + 543;
    assert.match(await time.textContent(), new RegExp(`\\b(${year - 1}|${year}|${year + 1})\\b`));
    assert.doesNotMatch(await time.textContent(), /AM|PM/);
  } finally {
    await go(page, stack.app.origin, 'settings');
    await screen('settings').locator('[data-lang="en"]').click();
    await page.waitForFunction(() => document.documentElement.lang === 'en');
  }
});
