// Courses: the sync panel, search and order (the course operations' own
// filters), and the cards with thumbnails, categories, tags, the downloaded
// mark and the favourite toggle.
import { get, post } from '../api.js';
import { h, icon, ICONS, picture, thumb } from '../dom.js';
import { t } from '../i18n.js';
import { act, failure, outcome, sticker, toast } from '../ui.js';
import { syncPanel } from './sync.js';

const query = { search: '', order: 'default', direction: 'asc', category: '' };

function favoriteButton(course, onChange) {
  const on = Number(course.crs_favorite) === 1;
  const b = h('button', {
    type: 'button', class: 'icon-button fav', 'aria-pressed': String(on),
    'aria-label': `${(on ? t('Remove from favourites') : t('Add to favourites'))}: ${course.crs_title}`,
  }, icon(ICONS.star));
  b.addEventListener('click', async (e) => {
    e.stopPropagation();
    const next = b.getAttribute('aria-pressed') !== 'true';
    const reply = await act(b, () => post(`/api/courses/${course.crs_id}/favorite`, { favorite: next }));
    if (!reply) return;
    b.setAttribute('aria-pressed', String(next));
    b.setAttribute('aria-label', `${(next ? t('Remove from favourites') : t('Add to favourites'))}: ${course.crs_title}`);
    // The server told, or waiting to be told: as the CLI shows it.
    if (reply.server_told) toast(next ? t('Added to favourites.') : t('Removed from favourites.'), 'good');
    else toast(`${t('Saved on this device; the server will be told at the next sync.')}${reply.cause ? ` (${reply.cause})` : ''}`, 'info');
    onChange?.();
  });
  return b;
}

function card(course, app) {
  const cats = String(course.crs_cat_title || '').split(',').filter(Boolean);
  const tags = String(course.tag_title || '').split(',').filter(Boolean);
  const downloaded = Number(course.mc_status) === 1;
  return h('article', { class: 'card', dataset: { course: course.crs_id } },
    picture(thumb('course', course.crs_id, course.has_thumbnail)),
    favoriteButton(course),
    h('div', { class: 'body' },
      h('h3', {}, h('a', { class: 'open', href: `#/course/${course.crs_id}`, text: course.crs_title })),
      h('p', { class: 'muted small', text: course.crs_description || '' }),
      cats.length ? h('div', { class: 'chips', 'aria-label': t('Categories') }, cats.map((c) => h('span', { class: 'chip brand', text: c }))) : null,
      tags.length ? h('div', { class: 'chips', 'aria-label': t('Tags') }, tags.map((c) => h('span', { class: 'chip', text: `#${c}` }))) : null,
      downloaded ? h('span', { class: 'status' }, h('img', { src: sticker('GOOD'), alt: '' }), t('Downloaded')) : null));
}

export default {
  tab: 'courses',
  title: () => t('Course'),
  async render(root, params, app) {
    const list = h('div', { class: 'cards', id: 'course-cards', 'aria-live': 'polite' });
    const state = h('div');
    const cats = h('select', { id: 'category' }, h('option', { value: '', text: t('All categories') }));
    const search = h('input', { id: 'search', type: 'search', value: query.search, autocomplete: 'off' });
    const order = h('select', { id: 'order' },
      [['default', t('Default order')], ['date', t('Newest')], ['title', t('Title')]].map(([v, l]) => h('option', { value: v, text: l, selected: query.order === v })));
    const direction = h('select', { id: 'direction' },
      [['asc', t('Ascending')], ['desc', t('Descending')]].map(([v, l]) => h('option', { value: v, text: l, selected: query.direction === v })));

    // Only the answer to the latest query is shown (answers may come back
    // out of order).
    let latest = 0;
    async function load() {
      const seq = ++latest;
      const qs = new URLSearchParams({ search: query.search, order: query.order, direction: query.direction, category: query.category });
      try {
        const reply = await get(`/api/courses?${qs}`);
        if (seq !== latest) return;
        state.replaceChildren();
        list.replaceChildren(...reply.courses.map((c) => card(c, app)));
        if (!reply.courses.length) {
          state.replaceChildren(outcome('info', query.search || query.category
            ? t('No course matches the search.') : t('No course on this device yet: start a sync.')));
        }
      } catch (e) {
        if (seq !== latest) return;
        list.replaceChildren();
        state.replaceChildren(failure(e, load));
      }
    }

    // After a sync that worked the lists are read again (a failed one changed nothing).
    const sync = syncPanel(app, { onDone: (r) => { if (r) { load(); loadCategories(); } } });
    async function loadCategories() {
      try {
        const reply = await get('/api/categories');
        cats.replaceChildren(h('option', { value: '', text: t('All categories') }),
          ...reply.categories.map((c) => h('option', { value: c.crs_cat_id, text: c.crs_cat_title, selected: String(query.category) === String(c.crs_cat_id) })));
      } catch { /* the list shows the failure */ }
    }

    let timer = 0;
    search.addEventListener('input', () => { clearTimeout(timer); timer = setTimeout(() => { query.search = search.value.trim(); load(); }, 250); });
    for (const [el, key] of [[cats, 'category'], [order, 'order'], [direction, 'direction']]) {
      el.addEventListener('change', () => { query[key] = el.value; load(); });
    }

    root.append(
      sync.panel,
      h('form', { class: 'toolbar', role: 'search', onsubmit: (e) => { e.preventDefault(); query.search = search.value.trim(); load(); } },
        h('div', { class: 'field' }, h('label', { for: 'search', text: t('Search') }), search),
        h('div', { class: 'field' }, h('label', { for: 'category', text: t('Category') }), cats),
        h('div', { class: 'field' }, h('label', { for: 'order', text: t('Order') }), order),
        h('div', { class: 'field' }, h('label', { for: 'direction', text: t('Direction') }), direction)),
      state, list);
    await Promise.all([load(), loadCategories()]);
    if (params[0] === 'sync') {
      history.replaceState(null, '', '#/courses');
      sync.run();
    }
    return sync.cleanup;
  },
};
