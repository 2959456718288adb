// The security rules of `ivra app`: the token of the address (good for the
// server's run, in every browser), the cookie, the CSRF header, the Host and
// Origin checks, no CORS, the page's policy; the page's own files without a
// session, the learner's only with one.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';

import { PHONE, Stack, rawRequest, screenshots } from './harness.mjs';

let stack;
let host;

before(async () => {
  stack = await Stack.start();
  host = `127.0.0.1:${stack.app.port}`;
});
after(async () => { await stack?.stop(); });

function cookieOf(res) {
  const set = res.headers['set-cookie'];
  assert.ok(set && set.length === 1, 'one Set-Cookie header');
  return set[0];
}

test('the API refuses a request without the session cookie; the address opens a session in every browser', async () => {
  const noCookie = await rawRequest(stack.app.port, { path: '/api/app', headers: { Host: host } });
  assert.equal(noCookie.status, 403);
  assert.equal(noCookie.headers['access-control-allow-origin'], undefined);

  const wrong = await rawRequest(stack.app.port, {
    method: 'POST', path: '/api/session', headers: { Host: host, 'Content-Type': 'application/json' },
    body: JSON.stringify({ token: '0'.repeat(stack.app.token.length) }),
  });
  assert.equal(wrong.status, 403);
  assert.equal(wrong.headers['set-cookie'], undefined);

  // A browser of its own takes the token; the page's script exchanges it.
  const page = await stack.open();
  await page.waitForFunction(() => document.documentElement.dataset.session === 'open');
  assert.equal(new URL(page.url()).hash, '', 'the token leaves the address bar');
  assert.equal(await page.evaluate(() => document.cookie), '', 'the session cookie is HttpOnly');
  const cookies = await page.context().cookies();
  assert.equal(cookies.length, 1);
  assert.equal(cookies[0].name, `ivra_session_${stack.app.port}`);
  assert.equal(cookies[0].httpOnly, true);
  assert.equal(cookies[0].sameSite, 'Strict');
  // Kept past a restart of the browser (not a session cookie).
  assert.ok(cookies[0].expires > Date.now() / 1000 + 24 * 3600, `the cookie expires later: ${cookies[0].expires}`);
  await screenshots(page, 'security-opened');

  // The same address in a second browser opens a session of its own, and
  // the first one holds.
  const second = await stack.open();
  await second.waitForFunction(() => document.documentElement.dataset.ready === 'true');
  const [other] = await second.context().cookies();
  assert.notEqual(other.value, cookies[0].value);
  assert.equal(await page.evaluate(async () => (await fetch('/api/app')).status), 200);
  assert.equal(await second.evaluate(async () => (await fetch('/api/app')).status), 200);
  // A reload finds the session again by the cookie alone.
  await second.reload();
  await second.waitForFunction(() => document.documentElement.dataset.ready === 'true');
  await second.context().close();

  // A raw exchange works as often as it is asked for.
  const again = await rawRequest(stack.app.port, {
    method: 'POST', path: '/api/session', headers: { Host: host, 'Content-Type': 'application/json' },
    body: JSON.stringify({ token: stack.app.token }),
  });
  assert.equal(again.status, 200);
  assert.match(cookieOf(again), /^ivra_session_\d+=[0-9a-f]{64}; HttpOnly; SameSite=Strict; Path=\/; Max-Age=\d+$/);
  await page.context().close();
});

test('without a session the page says so in the UI language; its own files load, the learner\'s need the cookie', async () => {
  const context = await stack.browser.newContext({ viewport: PHONE, locale: 'en-US' });
  const page = await context.newPage();
  const failed = [];
  page.on('response', (r) => { if (r.status() >= 400) failed.push(`${r.status()} ${new URL(r.url()).pathname}`); });
  for (const address of [stack.app.origin + '/', `${stack.app.origin}/#token=${'0'.repeat(stack.app.token.length)}`]) {
    failed.length = 0;
    await page.goto(address);
    const box = page.locator('#no-session .outcome.bad');
    await box.waitFor();
    // A fresh settings file speaks Thai, and the sticker is there.
    assert.equal(await page.evaluate(() => document.documentElement.lang), 'th');
    assert.match(await box.textContent(), /ยังไม่ได้เข้าสู่แอปนี้/);
    await page.waitForFunction(() => {
      const img = document.querySelector('#no-session img');
      return img && img.complete && img.naturalWidth > 0;
    });
    assert.deepEqual(failed.filter((f) => !f.endsWith('/api/session')), [], 'only the session is refused');
  }
  await screenshots(page, 'security-no-session');
  await context.close();

  const cases = [
    // [path, status without the cookie]
    ['/', 200], ['/js/main.js', 200], ['/css/app.css', 200], ['/stickers/ERROR.png', 200], ['/texts?lang=th', 200],
    ['/api/app', 403], ['/api/user/picture', 403], ['/api/thumbs/course/1', 403], ['/api/media/1/video', 403],
    ['/api/events', 403],
  ];
  for (const [p, status] of cases) {
    const res = await rawRequest(stack.app.port, { path: p, headers: { Host: host } });
    assert.equal(res.status, status, `${p}: ${res.body.slice(0, 200)}`);
  }
  const texts = await rawRequest(stack.app.port, { path: '/texts?lang=th', headers: { Host: host } });
  assert.equal(JSON.parse(texts.body).texts.Login, 'เข้าสู่ระบบ');
});

test('state-changing requests need the CSRF header, and every request this server\'s own Host', async () => {
  const own = stack;
  {
    const port = own.app.port;
    const h = `127.0.0.1:${port}`;
    const exchange = await rawRequest(port, {
      method: 'POST', path: '/api/session', headers: { Host: h, 'Content-Type': 'application/json' },
      body: JSON.stringify({ token: own.app.token }),
    });
    assert.equal(exchange.status, 200);
    const setCookie = cookieOf(exchange);
    assert.match(setCookie, /; HttpOnly/);
    assert.match(setCookie, /; SameSite=Strict/);
    const cookie = setCookie.split(';')[0];
    const { csrf } = JSON.parse(exchange.body);
    assert.match(csrf, /^[0-9a-f]{64}$/);

    const texts = JSON.stringify({ texts: ['Logout'] });
    const json = { Host: h, Cookie: cookie, 'Content-Type': 'application/json' };
    const cases = [
      // [what, request, expected status]
      ['a read with the cookie', { path: '/api/app', headers: { Host: h, Cookie: cookie } }, 200],
      ['a POST without the CSRF header', { method: 'POST', path: '/api/texts', headers: json, body: texts }, 403],
      ['a POST with a wrong CSRF header',
        { method: 'POST', path: '/api/texts', headers: { ...json, 'X-Ivra-Csrf': '0'.repeat(64) }, body: texts }, 403],
      ['a POST with the CSRF header',
        { method: 'POST', path: '/api/texts', headers: { ...json, 'X-Ivra-Csrf': csrf }, body: texts }, 200],
      ['a DELETE without the CSRF header', { method: 'DELETE', path: '/api/texts', headers: json }, 403],
      ['a wrong Host for the page', { path: '/', headers: { Host: `evil.example:${port}` } }, 403],
      ['localhost as Host', { path: '/', headers: { Host: `localhost:${port}` } }, 403],
      ['another port as Host', { path: '/', headers: { Host: `127.0.0.1:${port + 1}` } }, 403],
      ['a wrong Host with the cookie', { path: '/api/app', headers: { Host: `rebound.example:${port}`, Cookie: cookie } }, 403],
      ['no Host at all', { path: '/', headers: {} }, 403],
      ['another origin with every credential',
        { method: 'POST', path: '/api/texts', headers: { ...json, 'X-Ivra-Csrf': csrf, Origin: 'http://evil.example' }, body: texts }, 403],
      ['another port of 127.0.0.1 as origin',
        { method: 'POST', path: '/api/texts', headers: { ...json, 'X-Ivra-Csrf': csrf, Origin: `http://127.0.0.1:${port + 1}` }, body: texts }, 403],
      ['a request the browser marks cross-site',
        { path: '/api/app', headers: { Host: h, Cookie: cookie, 'Sec-Fetch-Site': 'cross-site' } }, 403],
      ['a CORS preflight',
        { method: 'OPTIONS', path: '/api/texts', headers: { Host: h, Origin: 'http://evil.example', 'Access-Control-Request-Method': 'POST' } }, 403],
      ['the page itself', { path: '/', headers: { Host: h } }, 200],
    ];
    for (const [what, req, status] of cases) {
      const res = await rawRequest(port, req);
      assert.equal(res.status, status, `${what}: ${res.body}`);
      assert.equal(res.headers['access-control-allow-origin'], undefined, `${what}: no CORS`);
      assert.match(res.headers['content-security-policy'] ?? '', /default-src 'self'/, `${what}: the policy`);
    }
    // What the page could not have sent is a bad request of its own, never a
    // failure of the server, and a Range header concerns the files only.
    const withCsrf = { ...json, 'X-Ivra-Csrf': csrf };
    const odd = [
      // [what, request, expected status]
      ['a password that is a number',
        { method: 'POST', path: '/api/signin', headers: withCsrf, body: JSON.stringify({ method: 'password', name: 'nok', password: 5 }) }, 400],
      ['a theme that is a list', { method: 'POST', path: '/api/theme', headers: withCsrf, body: '{"theme":["orbenta"]}' }, 400],
      ['a token pair with a blank, which no request could carry',
        { method: 'POST', path: '/api/signin', headers: withCsrf,
          body: JSON.stringify({ method: 'token', token_pair: JSON.stringify({ access_token: 'a b', refresh_token: 'r' }) }) }, 400],
      ['a Range header on an error', { path: '/api/media/999/video', headers: { Host: h, Cookie: cookie, Range: 'bytes=100-' } }, 404],
      ['a Range header on a JSON reply', { path: '/api/app', headers: { Host: h, Cookie: cookie, Range: 'bytes=5-' } }, 200],
    ];
    for (const [what, req, status] of odd) {
      const res = await rawRequest(port, req);
      assert.equal(res.status, status, `${what}: ${res.body}`);
      assert.ok(JSON.parse(res.body), `${what}: a JSON reply`);
      assert.equal(res.headers['content-range'], undefined, `${what}: no range`);
    }
    // The page never receives a path of the data folder.
    const settings = await rawRequest(port, { path: '/api/settings', headers: { Host: h, Cookie: cookie } });
    assert.equal(settings.status, 200, settings.body);
    assert.ok(!settings.body.includes(own.dir), `the settings name no path: ${settings.body}`);

    const page = await rawRequest(port, { path: '/', headers: { Host: h } });
    assert.equal(page.headers['x-content-type-options'], 'nosniff');
    assert.equal(page.headers['x-frame-options'], 'DENY');
    assert.equal(page.headers['referrer-policy'], 'no-referrer');
    assert.doesNotMatch(page.body, /token=|secret/i);
  }
});

test('no secret reaches the page: the API\'s answers carry no token, key or app secret', async () => {
  const page = await stack.open();
  await page.waitForFunction(() => document.documentElement.dataset.ready === 'true');
  for (const p of ['/api/app', '/api/settings', '/api/device', '/api/whoami', '/api/session']) {
    const body = await page.evaluate(async (path) => (await fetch(path)).text(), p);
    assert.doesNotMatch(body, new RegExp(stack.env.IVRA_APP_SECRET), p);
    assert.doesNotMatch(body, new RegExp(stack.app.token), p);
    assert.doesNotMatch(body, new RegExp(stack.dir.replace(/[.*+?^${}()|[\]\\]/g, '\\$&')), `${p}: no folder of the learner`);
  }
  await page.context().close();
});

test('Ctrl-C stops ivra app with exit 0', async () => {
  const code = await stack.app.stop();
  assert.equal(code, 0);
  assert.match(stack.app.stderr, /ivra app: stopped\./);
});
