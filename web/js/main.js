// The learner app's page: opens the session, loads the UI language and the
// theme, and shows one screen at a time for the address's route (#/courses,
// #/course/3, #/content/5, #/player/5/listen, ...), with the core's screen
// transition between a screen and the ones it leads to.
import { ApiError, get, openSession, post } from './api.js';
import { h, clear } from './dom.js';
import { connect, on } from './events.js';
import { currentLang, onLangChange, setLang, t, translateStatic } from './i18n.js';
import { LEFT, RIGHT, setTiming, transition } from './nav.js';
import { applyTheme } from './theme.js';
import { failure, sticker, toast } from './ui.js';
import { SCREENS } from './screens/index.js';

export const app = {
  info: null,      // /api/app: version, theme, transition, the signed-in user, the store
  user: null,
  t,
  go(route) { location.hash = route; },
  back() { history.length > 1 ? history.back() : app.go('#/courses'); },
  refreshChrome: () => {},
  current: null,
};

const container = document.getElementById('screens');
let shown = null;  // {key, el, depth, cleanup, route}

function parseRoute() {
  const parts = location.hash.replace(/^#\/?/, '').split('/').filter(Boolean).map(decodeURIComponent);
  const name = parts[0] || (app.user ? 'courses' : 'signin');
  return { name, params: parts.slice(1), key: parts.join('/') || name };
}

function updateChrome(screen, route) {
  document.getElementById('title').textContent = screen.title ? screen.title(route.params) : 'ivra';
  document.title = `${document.getElementById('title').textContent} · ivra`;
  const back = document.getElementById('back');
  back.hidden = !(screen.depth > 0);
  const tabs = document.getElementById('tabs');
  tabs.hidden = !app.user || screen.tabs === false;
  document.body.classList.toggle('no-tabs', tabs.hidden);
  for (const a of tabs.querySelectorAll('a')) {
    if (a.dataset.tab === (screen.tab || route.name)) a.setAttribute('aria-current', 'page');
    else a.removeAttribute('aria-current');
  }
  const user = document.getElementById('user');
  user.hidden = !app.user;
  if (app.user) {
    document.getElementById('user-name').textContent = app.user.user_display_name || app.user.username || '';
    const pic = document.getElementById('user-picture');
    pic.src = app.user.has_picture ? `/api/user/picture?u=${app.user.user_id}` : sticker('NO_PHOTO');
    pic.alt = t('User Detail:');
    user.setAttribute('aria-label', `${t('User Detail:')} ${document.getElementById('user-name').textContent}`);
  }
}
app.refreshChrome = () => { if (shown) updateChrome(SCREENS[shown.name] || SCREENS.courses, shown.route); };

async function renderInto(el, screen, route) {
  clear(el);
  const inner = h('div', { class: 'inner' });
  el.append(inner);
  try {
    return (await screen.render(inner, route.params, app)) || null;
  } catch (e) {
    clear(inner).append(failure(e instanceof ApiError ? e : { message: String(e.message || e) },
      () => show(true)));
    return null;
  }
}

async function show(force = false) {
  let route = parseRoute();
  if (!app.user && !(SCREENS[route.name]?.public)) route = { name: 'signin', params: [], key: 'signin' };
  const screen = SCREENS[route.name] || SCREENS.courses;
  if (shown && shown.key === route.key && !force) return;
  // A screen that holds the learner's work (a practice run) may ask first.
  if (app.guard && shown && shown.key !== route.key) {
    const guard = app.guard;
    const leaving = shown;
    app.guard = null;
    if (!(await guard())) {
      app.guard = guard;
      history.replaceState(null, '', `#/${leaving.key}`);
      return;
    }
  }
  const prev = shown;
  const el = h('section', { class: 'screen', hidden: true, 'aria-labelledby': 'title', dataset: { screen: route.name } });
  container.append(el);
  prev?.cleanup?.();
  shown = { key: route.key, name: route.name, route, el, depth: screen.depth || 0, cleanup: null };
  updateChrome(screen, route);
  const cleanup = await renderInto(el, screen, route);
  if (shown.el !== el) { cleanup?.(); el.remove(); return; }  // a newer screen came meanwhile
  shown.cleanup = cleanup;
  const direction = !prev || prev.key === route.key ? null
    : shown.depth > prev.depth ? LEFT : shown.depth < prev.depth ? RIGHT : null;
  // At the end the screens left behind go, but never the one a newer
  // show() is drawing meanwhile (shown.el by then): it comes in with its own
  // transition when it is drawn.
  transition(container, prev && prev.el !== el ? prev.el : null, el, direction, () => {
    for (const old of container.querySelectorAll('.screen')) if (old !== el && old !== shown.el) old.remove();
  });
  if (!direction && prev) for (const old of container.querySelectorAll('.screen')) if (old !== el) old.remove();
  document.documentElement.dataset.route = route.key;
  container.focus({ preventScroll: true });
}
app.rerender = () => show(true);

// The signed-in learner (null when nobody is); the page follows it.
export async function loadUser() {
  const who = await get('/api/whoami');
  app.user = who.user || null;
  return app.user;
}
app.loadUser = loadUser;

async function boot() {
  const root = document.documentElement;
  try {
    await openSession();
    root.dataset.session = 'open';
  } catch (e) {
    // No session: said in the UI language (the texts and the stickers are
    // the page's own and load without one).
    root.dataset.session = 'refused';
    document.body.classList.add('no-tabs');
    await setLang().catch(() => {});
    const message = e.status === 0 ? t('ivra app cannot be reached')
      : t('Not signed in to this app: open the address that ivra app printed.');
    clear(container).append(h('section', { class: 'screen' }, h('div', { class: 'inner signin', id: 'no-session' },
      h('h2', { text: 'ivra' }),
      failure({ message, cause: e.status === 0 ? e.cause : '' }))));
    return;
  }
  try {
    app.info = await get('/api/app');
    setTiming(app.info.transition);
    applyTheme(app.info);
    await setLang(app.info.lang);
    app.user = app.info.user || null;
  } catch (e) {
    clear(container).append(h('section', { class: 'screen' }, h('div', { class: 'inner' }, failure(e, () => location.reload()))));
    return;
  }
  document.getElementById('back').addEventListener('click', () => app.back());
  connect();
  on('signed-out', (data) => {
    app.user = null;
    app.signedOutMessage = data.message;
    toast(data.message || t('Your session has ended. Please sign in again.'), 'bad');
    app.go('#/signin');
    show(true);
  });
  on('connection', ({ open }) => {
    const net = document.getElementById('net');
    net.hidden = open;
    net.textContent = t('ivra app cannot be reached');
  });
  onLangChange(() => { translateStatic(document); show(true); });
  window.addEventListener('hashchange', () => show());
  root.dataset.lang = currentLang();
  await show(true);
  root.dataset.ready = 'true';
  // Whether the session still holds: a session that ran out signs the
  // learner out (the "signed-out" event); no server is not a failure here.
  const check = () => { if (app.user) post('/api/check').catch(() => {}); };
  check();
  document.addEventListener('visibilitychange', () => { if (!document.hidden) check(); });
}

boot();
