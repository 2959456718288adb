// The learner's first screens in a real browser: sign in with a password,
// the sync at sign-in with its bars, browsing and filtering the courses, a
// favourite (the server told, and not told), downloads (marked when done,
// cancelled, a reload in the middle, a restart of ivra app), Thai, a session
// that runs out, and browsing with the server stopped.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';

import { DESKTOP, PHONE, Stack, go, screenOf, screenshots } from './harness.mjs';

let stack;
let page;

before(async () => {
  stack = await Stack.start();
  page = await stack.open(PHONE);
});
after(async () => { await stack?.stop(); });

const screen = (name) => screenOf(page, name);

// The values each sync bar took, recorded in the page as they change.
async function recordBars() {
  await page.evaluate(() => {
    window.barValues = {};
    new MutationObserver(() => {
      for (const line of document.querySelectorAll('.phases .bar-line')) {
        const p = line.querySelector('progress');
        const seen = (window.barValues[line.dataset.phase] ||= []);
        const v = p.hasAttribute('value') ? `${p.value}/${p.max}` : 'indeterminate';
        if (seen[seen.length - 1] !== v) seen.push(v);
      }
    }).observe(document.body, { subtree: true, childList: true, attributes: true });
  });
}

test('signing in with a password syncs the catalogue with a bar per phase', async () => {
  await page.locator('#username').waitFor();
  // The sign-in screen speaks the UI language of the settings file (Thai
  // by default); the test switches to English later, so it reads labels.
  // The token pair file is chosen with the page's own button and file name
  // (the browser's file control would speak the browser's language).
  assert.equal(await page.locator('#token-choose').textContent(), 'เลือกไฟล์');
  assert.equal(await page.locator('#token-file-name').textContent(), 'ยังไม่ได้เลือกไฟล์');
  assert.ok((await page.locator('#token-file').boundingBox()).width <= 1, 'the browser\'s own file control is out of sight');
  await page.fill('#username', 'nok');
  await page.fill('#password', 'wrong-password');
  await page.click('#login');
  const refused = page.locator('#signin-outcome .outcome.bad');
  await refused.waitFor();
  assert.match(await refused.textContent(), /HTTP|code|password|รหัสผ่าน/i);

  await page.fill('#password', 'practice123');
  await recordBars();
  await page.click('#login');
  await screen('courses').locator('.sync-result .outcome.good').waitFor({ timeout: 30000 });
  const bars = await page.evaluate(() => window.barValues);
  assert.deepEqual(Object.keys(bars).sort(),
    ['Request data...', 'Updating course...', 'Updating ivra content...', 'Updating quiz...'].sort());
  const moved = Object.values(bars).some((values) => values.length >= 2);
  assert.ok(moved, `a bar moved: ${JSON.stringify(bars)}`);
  // Ended, every bar is full and none keeps the count it had when its phase ended.
  assert.deepEqual(await page.locator('.phases .bar-line .muted').allTextContents(), ['', '', '', '']);
  await screen('courses').locator('.card').first().waitFor();
  assert.equal(await screen('courses').locator('.card').count(), 3);
  // The header shows the learner.
  assert.equal(await page.locator('#user-name').textContent(), 'Nok Learner');
  await screenshots(page, 'courses-after-sync');
});

test('the course list is searched, filtered by category and ordered by title', async () => {
  const cards = screen('courses').locator('.card h3');
  await page.fill('#search', 'travel');
  await page.waitForFunction(() => document.querySelectorAll('section.screen:not([hidden]) .card').length === 1);
  assert.deepEqual(await cards.allTextContents(), ['Travel English in Thailand']);
  await page.fill('#search', 'no such course at all');
  await screen('courses').locator('.outcome.info').waitFor();
  assert.equal(await screen('courses').locator('.card').count(), 0);
  await page.fill('#search', '');
  await page.waitForFunction(() => document.querySelectorAll('section.screen:not([hidden]) .card').length === 3);

  const order = (titles) => page.waitForFunction((want) => [...document.querySelectorAll('section.screen:not([hidden]) .card h3')]
    .map((e) => e.textContent).join('|') === want, titles.join('|'));
  await page.selectOption('#direction', 'asc');
  await page.selectOption('#order', 'title');
  await order(['Everyday Conversations', 'Food and Markets', 'Travel English in Thailand']);
  await page.selectOption('#direction', 'desc');
  await order(['Travel English in Thailand', 'Food and Markets', 'Everyday Conversations']);

  const travel = await page.locator('#category option', { hasText: 'Travel' }).getAttribute('value');
  await page.selectOption('#category', travel);
  await page.waitForFunction(() => document.querySelectorAll('section.screen:not([hidden]) .card').length === 1);
  assert.deepEqual(await cards.allTextContents(), ['Travel English in Thailand']);
  await screenshots(page, 'courses-filtered');
  await page.selectOption('#category', '');
  await page.waitForFunction(() => document.querySelectorAll('section.screen:not([hidden]) .card').length === 3);
});

test('a favourite is stored and the server told', async () => {
  const star = screen('courses').locator('.card[data-course="2"] .fav');
  assert.equal(await star.getAttribute('aria-pressed'), 'false');
  await star.click();
  await page.waitForFunction(() => document.querySelector('section.screen:not([hidden]) .card[data-course="2"] .fav')?.getAttribute('aria-pressed') === 'true');
  await page.locator('.toast').first().waitFor();
  const stored = JSON.parse(stack.ivra(['courses', '--json'])).courses.find((c) => c.crs_id === 2);
  assert.equal(stored.crs_favorite, 1);
});

test('a downloaded item is marked, and the course list shows it', async () => {
  await go(page, stack.app.origin, `course/1`);
  const item = screen('course').locator('[data-content="1"]');
  await item.waitFor();
  assert.match(await item.textContent(), /Not downloaded|ยังไม่ได้ดาวน์โหลด/);
  await item.locator('a').click();
  const download = screen('content').locator('#download');
  await download.waitFor();
  assert.match(await download.textContent(), /KB/, 'the size before it starts');
  await download.click();
  await screen('content').locator('#watch').waitFor({ timeout: 30000 });
  await screen('content').locator('#download-outcome .outcome.good').waitFor();
  // The item's picture and its practice modes, now on the device, come without a reload.
  await screen('content').locator('#modes a[data-mode]').first().waitFor();
  await screen('content').locator('.content-head img.thumb').waitFor();
  await screenshots(page, 'content-downloaded');
  await go(page, stack.app.origin, `course/1`);
  await page.waitForFunction(() => document.querySelector('section.screen:not([hidden]) [data-content="1"] .status')?.dataset.status === '1');
});

const pending = () => page.locator('#queue [data-state="running"], #queue [data-state="queued"]').count();
const allDone = (ids) => page.waitForFunction((list) => list.every((id) => document.querySelector(`#queue [data-queued="${id}"]`)?.dataset.state === 'done'),
  ids, { timeout: 90000 });

test('a download is cancelled; the queue survives a reload of the page and restarts of ivra app, also a kill', async () => {
  // Each media file waits, so that the download takes a while.
  await stack.server.admin('admin/fault', { host: 'media', delay_ms: '1000' });
  try {
    await go(page, stack.app.origin, `content/2`);
    await screen('content').locator('#download').click();
    const cancel = screen('content').locator('#cancel');
    await cancel.waitFor();
    await cancel.click();
    await screen('content').locator('#download').waitFor({ timeout: 20000 });
    assert.match(await screen('content').locator('#download-outcome').textContent(), /cancel|ยกเลิก/i);

    // Two items queued: one runs, the other waits; then the page reloads.
    await go(page, stack.app.origin, `downloads`);
    await screen('downloads').waitFor();
    await go(page, stack.app.origin, `content/3`);
    await screen('content').locator('#download').click();
    await go(page, stack.app.origin, `content/2`);
    await screen('content').locator('#download').click();
    await go(page, stack.app.origin, `downloads`);
    await page.waitForFunction(() => document.querySelectorAll('#queue [data-state="running"], #queue [data-state="queued"]').length === 2);
    await screenshots(page, 'downloads-queue');
    await page.reload();
    await screen('downloads').locator('#queue li').first().waitFor();
    assert.ok(await pending() >= 1, 'the queue is there after the reload');

    // ivra app stopped (Ctrl-C) with the queue waiting: the next start
    // takes it up where it was.
    assert.equal(await stack.restartApp(), 0);
    page = await stack.open(PHONE);
    await go(page, stack.app.origin, `downloads`);
    await screen('downloads').locator('#queue [data-queued="2"]').waitFor();
    assert.ok(await pending() >= 1, 'the queue is there after the restart');
    await allDone(['2', '3']);

    // Killed in the middle of a download: the next start resumes it.
    await go(page, stack.app.origin, `content/4`);
    await screen('content').locator('#download').click();
    await go(page, stack.app.origin, `downloads`);
    await page.locator('#queue [data-queued="4"][data-state="running"]').waitFor();
    assert.equal(await stack.restartApp('SIGKILL'), null);
    page = await stack.open(PHONE);
    await go(page, stack.app.origin, `downloads`);
    await screen('downloads').locator('#queue [data-queued="4"]').waitFor();
    await allDone(['4']);
  } finally {
    await stack.server.admin('admin/fault/clear');
  }
  // What was downloaded stays downloaded, and nothing waits any more.
  assert.equal(await stack.restartApp(), 0);
  page = await stack.open(PHONE);
  await go(page, stack.app.origin, `downloads`);
  await screen('downloads').locator('#downloaded').waitFor();
  const titles = await screen('downloads').locator('#downloaded .title-line').allTextContents();
  assert.deepEqual(titles.sort(), ['Checking in at the hotel', 'Hello and goodbye', 'Introducing yourself', 'Taking a taxi'].sort());
  assert.equal(await screen('downloads').locator('#queue li').count(), 0);
});

test('the UI language switches to English and back to Thai, every screen with it', async () => {
  await go(page, stack.app.origin, `settings`);
  await screen('settings').locator('[data-lang="en"]').click();
  await page.waitForFunction(() => document.documentElement.lang === 'en');
  assert.equal(await page.locator('#tabs [data-tab="downloads"] span').first().textContent(), 'Downloads');
  assert.equal(await page.locator('#title').textContent(), 'Settings');
  await screenshots(page, 'settings-english');
  await screen('settings').locator('[data-lang="th"]').click();
  await page.waitForFunction(() => document.documentElement.lang === 'th');
  assert.equal(await page.locator('#tabs [data-tab="downloads"] span').first().textContent(), 'ดาวน์โหลด');
  assert.equal(await page.locator('#title').textContent(), 'ตั้งค่า');
  await screenshots(page, 'settings-thai');
  await screen('settings').locator('[data-lang="en"]').click();
  await page.waitForFunction(() => document.documentElement.lang === 'en');
});

test('a theme of the application core gives the page its colours and its status stickers', async () => {
  await go(page, stack.app.origin, 'settings');
  await screen('settings').locator('[data-theme="ruvik"]').click();
  await page.waitForFunction(() => document.documentElement.dataset.theme === 'ruvik');
  assert.equal(await page.evaluate(() => document.documentElement.style.getPropertyValue('--brand')), '#7b3fa0');
  // The OK sticker is now the ruvik one: its disc is the theme's colour.
  const ok = screen('settings').locator('#stickers img').first();
  const pixel = await page.evaluate(async (src) => {
    const bitmap = await createImageBitmap(await (await fetch(src)).blob());
    const canvas = new OffscreenCanvas(bitmap.width, bitmap.height);
    const ctx = canvas.getContext('2d');
    ctx.drawImage(bitmap, 0, 0);
    return [...ctx.getImageData(24, 7, 1, 1).data.slice(0, 3)];
  }, await ok.getAttribute('src'));
  assert.deepEqual(pixel, [123, 63, 160]);
  await screenshots(page, 'theme-ruvik');
  await screen('settings').locator('[data-theme="orbenta"]').click();
  await page.waitForFunction(() => document.documentElement.dataset.theme === 'orbenta');
});

test('with the server stopped everything stored is browsable, and actions say why they cannot be done', async () => {
  await stack.server.stop();
  try {
    await go(page, stack.app.origin, `courses`);
    await page.reload();
    await screen('courses').locator('.card').first().waitFor();
    assert.equal(await screen('courses').locator('.card').count(), 3);
    await screen('courses').locator('#sync').click();
    const failed = screen('courses').locator('.sync-result .outcome.bad');
    await failed.waitFor({ timeout: 30000 });
    assert.match(await failed.textContent(), /connection refused/);
    // A favourite is kept on the device, to be sent at the next sync.
    await screen('courses').locator('.card[data-course="3"] .fav').click();
    await page.waitForFunction(() => document.querySelector('section.screen:not([hidden]) .card[data-course="3"] .fav')?.getAttribute('aria-pressed') === 'true');
    assert.match(await page.locator('.toast').last().textContent(), /next sync/);
    await go(page, stack.app.origin, `content/1`);
    await screen('content').locator('#watch').waitFor();
    await screenshots(page, 'offline-content');
  } finally {
    await stack.server.start();
  }
});

test('a session that runs out signs the learner out with a clear message', async () => {
  await stack.server.admin('admin/tokens/expire', { refresh: '1' });
  await page.reload();
  await page.locator('#signin-outcome .outcome.bad').waitFor({ timeout: 20000 });
  assert.match(new URL(page.url()).hash, /signin/);
  assert.equal(await page.locator('#tabs').isHidden(), true);
  await page.setViewportSize(DESKTOP);
  await screenshots(page, 'signed-out');
});

test('the page asked for no picture or file that is not on the device', () => {
  assert.deepEqual(page.notFound, []);
});
