// Settings: the learner (picture, name, sign out), behaviour (video auto
// play and sound from the settings file, the UI language), the theme with
// its status stickers, and the app's details (device, results waiting).
import { get, post } from '../api.js';
import { append, h } from '../dom.js';
import { setLang, t } from '../i18n.js';
import { applyTheme } from '../theme.js';
import { act, ask, failure, outcome, sticker } from '../ui.js';

const KINDS = ['OK', 'ANNOUNCEMENT', 'BAD', 'CONGRATULATION', 'ERROR', 'GOOD', 'INFORMATION', 'YEAH', 'NO_PHOTO'];

function toggle(id, label, checked, onchange) {
  const input = h('input', { type: 'checkbox', id, checked, role: 'switch' });
  input.addEventListener('change', () => onchange(input));
  return h('div', { class: 'switch' }, h('label', { for: id, text: label }), input);
}

export default {
  tab: 'settings',
  title: () => t('Settings'),
  async render(root, params, app) {
    const prefs = await get('/api/settings');
    const out = h('div', { id: 'settings-outcome' });

    async function change(body, input) {
      const before = input.checked;
      const r = await act(input, () => post('/api/settings', body), { onError: (e) => { input.checked = !before; out.replaceChildren(failure(e)); } });
      if (r) out.replaceChildren(outcome('good', t('Saved.')));
      return r;
    }

    const user = app.user;
    const userBox = h('section', { class: 'panel', 'aria-labelledby': 'user-heading' },
      h('h2', { id: 'user-heading', text: t('User Detail:') }),
      h('div', { class: 'row' },
        h('img', { src: user?.has_picture ? `/api/user/picture?u=${user.user_id}` : sticker('NO_PHOTO'), alt: '', width: 64, height: 64, class: 'avatar' }),
        h('div', { class: 'grow' },
          h('div', {}, h('strong', { text: `${t('Name')} ` }), user?.user_display_name || user?.username || ''),
          h('div', { class: 'muted small', text: user?.user_email || '' }))),
      h('div', { class: 'buttons' }, h('button', {
        type: 'button', class: 'button danger', id: 'signout', text: t('Logout'),
        onclick: async (ev) => {
          const yes = await ask(t('Sign out of this device?'), [[t('Logout'), true, 'danger'], [t('No'), false, 'secondary']]);
          if (!yes) return;
          const r = await act(ev.currentTarget, () => post('/api/signout'), { onError: (e) => out.replaceChildren(failure(e)) });
          if (r) { app.user = null; app.go('#/signin'); }
        },
      })));

    const lang = h('div', { class: 'segmented', role: 'group', 'aria-label': t('Language') },
      [['en', 'English'], ['th', 'ไทย']].map(([code, label]) => h('button', {
        type: 'button', 'aria-pressed': String(prefs.language === code), lang: code, text: label, dataset: { lang: code },
        onclick: async (ev) => {
          const r = await act(ev.currentTarget, () => post('/api/settings', { language: code }), { onError: (e) => out.replaceChildren(failure(e)) });
          if (r) await setLang(code);  // re-renders every screen
        },
      })));

    const behaviour = h('section', { class: 'panel', 'aria-labelledby': 'behaviour-heading' },
      h('h2', { id: 'behaviour-heading', text: t('Behavior Setting:') }),
      toggle('video-auto-play', t('Video Auto Play:'), prefs.video_auto_play, (i) => change({ video_auto_play: i.checked }, i)),
      toggle('video-sound', t('Video Sound:'), prefs.video_sound, (i) => change({ video_sound: i.checked }, i)),
      h('h3', { text: t('Language') }), lang);

    const themes = h('div', { class: 'segmented', role: 'group', 'aria-label': t('Theme') },
      (app.info.themes || []).map((name) => h('button', {
        type: 'button', 'aria-pressed': String(app.info.theme === name), text: name, dataset: { theme: name },
        onclick: async (ev) => {
          const r = await act(ev.currentTarget, () => post('/api/theme', { theme: name }));
          if (r) { app.info = { ...app.info, ...r }; applyTheme(app.info); app.rerender(); }
        },
      })));
    const stickers = h('div', { class: 'chips', id: 'stickers' }, KINDS.map((k) => h('figure', { class: 'sticker-figure' },
      h('img', { src: sticker(k), alt: t(k), width: 48, height: 48 }), h('figcaption', { class: 'small muted', text: t(k) }))));
    const themeBox = h('section', { class: 'panel', 'aria-labelledby': 'theme-heading' },
      h('h2', { id: 'theme-heading', text: t('Theme') }), themes, stickers);

    const details = h('section', { class: 'panel', 'aria-labelledby': 'app-heading' },
      h('h2', { id: 'app-heading', text: t('App Detail:') }), h('div', { id: 'app-details', text: '…' }));
    get('/api/device').then((d) => {
      details.querySelector('#app-details').replaceChildren(h('dl', { class: 'details' },
        h('dt', { text: t('Version') }), h('dd', { text: app.info.version }),
        h('dt', { text: t('Operating system') }), h('dd', { text: d.os || '' }),
        h('dt', { text: t('Installation') }), h('dd', { text: d.uid || '' }),
        h('dt', { text: t('Result number wait for sync') }), h('dd', { id: 'results-waiting', text: String(d.results_waiting ?? '') })));
    }).catch((e) => details.querySelector('#app-details').replaceChildren(failure(e)));

    append(root, [out, user ? userBox : null, behaviour, themeBox, details]);
  },
};
// texts: OK|ANNOUNCEMENT|BAD|CONGRATULATION|ERROR|GOOD|INFORMATION|YEAH|NO_PHOTO
