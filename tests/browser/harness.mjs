// The fixture of the browser tests: ivra-server with the sample catalogue,
// a learner folder set up by `ivra init`, `ivra app` on a free port, and
// Debian's chromium driven by playwright-core.
//
// The programs come from the build folder that ctest names (IVRA_BIN,
// IVRA_SERVER_BIN); screenshots go to IVRA_SCREENSHOTS (the build folder),
// each at phone (390x844) and desktop (1280x800) size.
import { spawn, spawnSync } from 'node:child_process';
import { once } from 'node:events';
import fs from 'node:fs';
import http from 'node:http';
import os from 'node:os';
import path from 'node:path';
import readline from 'node:readline';

export const PHONE = { width: 390, height: 844 };
export const DESKTOP = { width: 1280, height: 800 };

const IVRA = process.env.IVRA_BIN;
const SERVER = process.env.IVRA_SERVER_BIN;
const SHOTS = process.env.IVRA_SCREENSHOTS || path.join(os.tmpdir(), 'ivra-screenshots');

function required(name, value) {
  if (!value) throw new Error(`${name} is not set: the browser tests run from ctest (./run test)`);
  return value;
}

// The first line of a child's standard output that matches re (its match).
function lineMatching(child, re, what, timeoutMs = 20000) {
  return new Promise((resolve, reject) => {
    const rl = readline.createInterface({ input: child.stdout });
    let err = '';
    child.stderr.on('data', (d) => { err += d; });
    const timer = setTimeout(() => reject(new Error(`${what} did not start in time: ${err}`)), timeoutMs);
    rl.on('line', (line) => {
      const m = line.match(re);
      if (m) { clearTimeout(timer); resolve(m); }
    });
    child.on('exit', (code) => { clearTimeout(timer); reject(new Error(`${what} exited (${code}): ${err}`)); });
  });
}

async function stopChild(child, signal = 'SIGTERM') {
  if (!child || child.exitCode !== null || child.signalCode !== null) return;
  child.kill(signal);
  const timer = setTimeout(() => child.kill('SIGKILL'), 10000);
  await once(child, 'exit').catch(() => {});
  clearTimeout(timer);
}

export class ServerProcess {
  // The admin secret goes to the server alone (in its environment), never to ivra.
  constructor(dir, env) {
    this.dir = dir;
    this.env = env;
    this.adminSecret = 'browser-admin-secret-' + Math.random().toString(16).slice(2);
  }

  async start(extraArgs = []) {
    this.child = spawn(required('IVRA_SERVER_BIN', SERVER),
      ['--port', String(this.port ?? 0), '--media-port', String(this.mediaPort ?? 0),
        '--account-port', String(this.accountPort ?? 0), '--state', path.join(this.dir, 'server-state.json'),
        '--log', path.join(this.dir, 'server.log'), ...extraArgs],
      { env: { ...this.env, IVRA_ADMIN_SECRET: this.adminSecret }, stdio: ['ignore', 'pipe', 'pipe'] });
    const m = await lineMatching(this.child,
      /^ivra-server listening api=(\S+) media=(\S+) account=(\S+)/, 'ivra-server');
    [this.api, this.media, this.account] = [m[1], m[2], m[3]];
    // A restart keeps the same addresses, as a real server does.
    this.port = new URL(this.api).port;
    this.mediaPort = new URL(this.media).port;
    this.accountPort = new URL(this.account).port;
    return this;
  }

  // POST to an admin route of the server (app credentials and admin secret added).
  async admin(route, fields = {}) {
    const body = new URLSearchParams({ app_id: this.env.IVRA_APP_ID, app_secret: this.env.IVRA_APP_SECRET,
      admin_secret: this.adminSecret, ...fields });
    const res = await fetch(this.api + route, { method: 'POST', body });
    return res.json();
  }

  async stop() { await stopChild(this.child); }
}

export class AppProcess {
  constructor(env, args) { this.env = env; this.args = args; }

  async start() {
    this.child = spawn(required('IVRA_BIN', IVRA), [...this.args, 'app', '--no-browser', '--port', String(this.port ?? 0)],
      { env: this.env, stdio: ['ignore', 'pipe', 'pipe'] });
    this.stderr = '';
    this.child.stderr.on('data', (d) => { this.stderr += d; });
    const m = await lineMatching(this.child, /^Open (http:\/\/127\.0\.0\.1:(\d+)\/#token=([0-9a-f]+))$/, 'ivra app');
    [this.address, this.port, this.token] = [m[1], Number(m[2]), m[3]];
    this.origin = `http://127.0.0.1:${this.port}`;
    return this;
  }

  // Ctrl-C, as a learner stops it (or another signal: SIGKILL as a crash
  // does); resolves with the exit code (null when a signal ended it).
  async stop(signal = 'SIGINT') {
    if (!this.child || this.child.exitCode !== null || this.child.signalCode !== null) return this.child?.exitCode;
    this.child.kill(signal);
    const timer = setTimeout(() => this.child.kill('SIGKILL'), 15000);
    const [code] = await once(this.child, 'exit');
    clearTimeout(timer);
    return code;
  }
}

// A raw HTTP request to 127.0.0.1:port with exactly the headers given (Host
// included), which fetch() does not allow.
export function rawRequest(port, { method = 'GET', path: p = '/', headers = {}, body } = {}) {
  return new Promise((resolve, reject) => {
    const req = http.request({ host: '127.0.0.1', port, method, path: p, headers, setHost: false }, (res) => {
      let data = '';
      res.setEncoding('utf8');
      res.on('data', (d) => { data += d; });
      res.on('end', () => resolve({ status: res.statusCode, headers: res.headers, body: data }));
    });
    req.on('error', reject);
    if (body !== undefined) req.write(body);
    req.end();
  });
}

export function findChromium() {
  if (process.env.IVRA_CHROMIUM) return process.env.IVRA_CHROMIUM;
  for (const name of ['chromium', 'chromium-browser']) {
    const r = spawnSync('sh', ['-c', `command -v ${name}`], { encoding: 'utf8' });
    if (r.status === 0 && r.stdout.trim()) return r.stdout.trim();
  }
  throw new Error('chromium is not installed: ./run test installs Debian\'s chromium');
}

export async function launchBrowser(extraArgs = []) {
  const { chromium } = await import('playwright-core');
  const root = typeof process.getuid === 'function' && process.getuid() === 0;
  return chromium.launch({
    executablePath: findChromium(),
    headless: true,
    // The sandbox does not start as root; a learner's own user keeps it.
    chromiumSandbox: !root,
    args: ['--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
      '--disable-component-update', '--disable-sync', '--autoplay-policy=no-user-gesture-required',
      ...(root ? ['--no-sandbox'] : []), ...extraArgs],
  });
}

// The whole stack of one test file: server, learner folder, app, browser.
export class Stack {
  static async start({ lessonList = false, browserArgs = [], serverArgs = [], init = true } = {}) {
    const s = new Stack();
    s.dir = fs.mkdtempSync(path.join(os.tmpdir(), 'ivra-browser-'));
    s.env = {
      ...process.env,
      IVRA_APP_ID: 'ivra-browser-test',
      IVRA_APP_SECRET: 'browser-test-secret-' + Math.random().toString(16).slice(2),
      IVRA_DATA_DIR: path.join(s.dir, 'learner'),
      TZ: 'UTC',
    };
    delete s.env.IVRA_LOG;
    s.server = await new ServerProcess(s.dir, s.env).start(serverArgs);
    s.ivraArgs = ['--server', s.server.api, '--account-server', s.server.account, '--timeout', '10',
      ...(lessonList ? ['--lesson-list'] : [])];
    if (init) s.ivra(['init']);
    s.app = await new AppProcess(s.env, s.ivraArgs).start();
    s.browser = await launchBrowser(browserArgs);
    return s;
  }

  // Runs an ivra command in the learner folder (the CLI beside the app).
  ivra(args, input) {
    const r = spawnSync(required('IVRA_BIN', IVRA), [...this.ivraArgs, ...args],
      { env: this.env, encoding: 'utf8', input });
    if (r.status !== 0) throw new Error(`ivra ${args.join(' ')} exited ${r.status}: ${r.stderr}`);
    return r.stdout;
  }

  // A stack (Stack.start's options in `start`) whose learner nok is signed
  // in (through the CLI) in English, with the catalogue synced and the
  // items of `download` on the device;
  // prepare(stack) runs before ivra app is started again (it reads the
  // settings when it starts), then a page is opened and ready.
  static async signedIn({ download = [1], prepare, start = {} } = {}) {
    const s = await Stack.start(start);
    s.ivra(['settings', '--language', 'en']);
    s.ivra(['login', 'nok', '--password-stdin'], 'practice123\n');
    s.ivra(['sync']);
    if (download.length) s.ivra(['download', ...download.map(String)]);
    if (prepare) await prepare(s);
    await s.restartApp();
    const page = await s.open(PHONE);
    await page.waitForFunction(() => document.documentElement.dataset.ready === 'true');
    return { stack: s, page };
  }

  async restartApp(signal = 'SIGINT') {
    const code = await this.app.stop(signal);
    const port = this.app.port;
    this.app = new AppProcess(this.env, this.ivraArgs);
    this.app.port = port;
    await this.app.start();
    return code;
  }

  // A page of a new browser context, signed in to the app by its address.
  async open(viewport = PHONE) {
    const context = await this.browser.newContext({ viewport, locale: 'en-US' });
    const page = await context.newPage();
    page.errors = [];
    page.on('pageerror', (e) => page.errors.push(String(e)));
    page.on('console', (m) => { if (m.type() === 'error') page.errors.push(m.text()); });
    // What the page asked for that is not there (it asks only for files
    // that ivra app says are on the device).
    page.notFound = [];
    page.on('response', (r) => { if (r.status() === 404) page.notFound.push(new URL(r.url()).pathname); });
    await page.goto(this.app.address);
    return page;
  }

  async stop() {
    await this.browser?.close().catch(() => {});
    const code = await this.app?.stop();
    await this.server?.stop();
    if (!process.env.IVRA_KEEP_TEST_DIR) fs.rmSync(this.dir, { recursive: true, force: true });
    return code;
  }
}

// Resolves when no screen transition runs and two frames were drawn at the
// present size.
export async function settled(page) {
  await page.waitForFunction(() => !document.documentElement.classList.contains('in-transition'));
  await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
}

// The screen shown now, by its route name ("courses", "content", ...).
export function screenOf(page, name) {
  return page.locator(`section.screen[data-screen="${name}"]:not([hidden])`);
}

// Goes to a route of the page (#/content/2) and waits until its screen is
// drawn and no transition runs.
export async function go(page, origin, route) {
  await page.goto(`${origin}/#/${route}`);
  await page.waitForFunction((r) => document.documentElement.dataset.route === r
    && !document.documentElement.classList.contains('in-transition'), route);
}

// Saves the page at phone and desktop size: SHOTS/<name>-phone.png and -desktop.png.
export async function screenshots(page, name) {
  fs.mkdirSync(SHOTS, { recursive: true });
  const before = page.viewportSize();
  const files = [];
  for (const [size, vp] of [['phone', PHONE], ['desktop', DESKTOP]]) {
    await page.setViewportSize(vp);
    await settled(page);
    const file = path.join(SHOTS, `${name}-${size}.png`);
    await page.screenshot({ path: file });
    files.push(file);
  }
  if (before) await page.setViewportSize(before);
  return files;
}
