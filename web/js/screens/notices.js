// Notices: new ones fetched from the account server, then the stored ones
// newest first in local time with their unread marks and count; open one
// (marks it read), mark all read, delete. With no server the stored ones
// are still shown, with the reason.
import { del, get, post } from '../api.js';
import { h } from '../dom.js';
import { dateTime, t } from '../i18n.js';
import { act, ask, failure, outcome } from '../ui.js';

export function setNoticeBadge(n) {
  const b = document.getElementById('notice-badge');
  b.hidden = !n;
  b.textContent = String(n || '');
  b.setAttribute('aria-label', t('{n} unread', { n }));
}

function when(n) {
  const ms = Number(n.mn_created) * 1000;
  return Number.isFinite(ms) && ms > 0 ? dateTime(ms) : (n.mn_created_string || '');
}

export default {
  tab: 'notices',
  title: () => t('Notices'),
  async render(root, params, app) {
    const head = h('div', {}, h('h2', { text: t('Notices') }));
    const tools = h('div', { class: 'buttons' });
    const state = h('div', { id: 'notices-outcome' });
    const list = h('ul', { class: 'list', id: 'notice-list' });
    const count = h('p', { class: 'muted', id: 'unread-count' });
    const readAll = h('button', { type: 'button', class: 'button small secondary', id: 'read-all', text: t('Mark all as read') });
    const remove = h('button', { type: 'button', class: 'button small danger', id: 'delete-selected', text: t('Delete selected'), disabled: true });
    tools.append(readAll, remove);

    function draw(reply) {
      count.textContent = t('{n} unread', { n: reply.unread });
      setNoticeBadge(reply.unread);
      list.replaceChildren(...reply.notices.map((n) => {
        const box = h('input', { type: 'checkbox', id: `pick-${n.mn_id}`, 'aria-label': `${t('Select')}: ${n.mn_created_by} ${when(n)}` });
        box.addEventListener('change', () => { remove.disabled = !list.querySelector('input:checked'); });
        return h('li', { class: n.mn_readed ? '' : 'unread', dataset: { notice: n.mn_id } },
          h('div', { class: 'entry' }, box,
            h('div', { class: 'grow' },
              h('div', { class: 'title-line' }, h('a', { href: `#/notice/${n.mn_id}`, text: n.mn_created_by || t('Notice') })),
              h('p', { class: 'small', text: String(n.mn_message || '').slice(0, 140) }),
              h('div', { class: 'muted small', text: when(n) }))));
      }));
      list.hidden = !reply.notices.length;
      if (!reply.notices.length) state.append(outcome('info', t('No notice yet.')));
    }

    async function load(offline = false) {
      try {
        const reply = await get(`/api/notices${offline ? '?offline=1' : ''}`);
        state.replaceChildren();
        if (reply.fetch_error) {
          state.append(outcome('info', t('Offline mode.'), `${reply.fetch_error.error}${reply.fetch_error.cause ? ` (${reply.fetch_error.cause})` : ''}`));
        }
        draw(reply);
      } catch (e) {
        list.replaceChildren();
        state.replaceChildren(failure(e, () => load(offline)));
      }
    }

    readAll.addEventListener('click', async () => {
      const r = await act(readAll, () => post('/api/notices/read-all'));
      if (r) { draw(r); state.replaceChildren(outcome('good', t('Marked as read.'))); }
    });
    remove.addEventListener('click', async () => {
      const ids = [...list.querySelectorAll('input:checked')].map((i) => Number(i.id.slice(5)));
      const yes = await ask(t('Delete the selected notices?'), [[t('Delete'), true, 'danger'], [t('No'), false, 'secondary']]);
      if (!yes) return;
      const r = await act(remove, () => del('/api/notices', { ids }));
      if (r) { draw(r); state.replaceChildren(outcome('good', t('Deleted'))); remove.disabled = true; }
    });

    root.append(head, count, tools, state, list);
    await load();
  },
};

export const noticeScreen = {
  depth: 1,
  tab: 'notices',
  title: () => t('Notice'),
  async render(root, [id]) {
    const reply = await get(`/api/notices/${encodeURIComponent(id)}`);
    const n = reply.notice;
    setNoticeBadge(reply.unread);
    const state = h('div', { id: 'notice-outcome' });
    root.append(h('article', { class: 'panel', id: 'notice', dataset: { read: String(Boolean(n.mn_readed)) } },
      h('h2', { text: n.mn_created_by || t('Notice') }),
      h('p', { class: 'muted small', text: when(n) }),
      h('p', { class: 'line-text', text: n.mn_message || '' })), state);
    // Opened: marked read on the device (a failure says so; the notice stays shown).
    if (!n.mn_readed) {
      try {
        const marked = await post(`/api/notices/${encodeURIComponent(id)}/read`);
        setNoticeBadge(marked.unread);
        root.querySelector('#notice').dataset.read = 'true';
      } catch (e) {
        state.replaceChildren(failure(e));
      }
    }
  },
};
