// Sign in: name and password, as a guest, or with a token pair file; create
// an account; ask for a password reset. Every reply is shown as the system
// words it.
import { post } from '../api.js';
import { h } from '../dom.js';
import { t } from '../i18n.js';
import { act, outcome, stickerImg } from '../ui.js';

function field(id, label, attrs = {}) {
  return h('div', { class: 'field' }, h('label', { for: id, text: label }), h('input', { id, name: id, ...attrs }));
}

async function signedIn(app, reply) {
  app.user = reply.user || null;
  app.signedOutMessage = null;
  app.refreshChrome();
  // A sign-in is followed by a sync, as the app does.
  app.go('#/courses/sync');
}

export default {
  public: true,
  tabs: false,
  title: () => t('Login'),
  async render(root, params, app) {
    const box = h('div', { class: 'signin' });
    root.append(box);
    const status = h('div', { id: 'signin-outcome' });
    if (app.signedOutMessage) status.append(outcome('bad', app.signedOutMessage));
    // A data folder that is not set up yet: the first start of the app.
    if (app.info && app.info.store_ready === false) {
      const setup = h('button', { type: 'button', class: 'button', id: 'setup', text: t('Set up this device') });
      setup.addEventListener('click', async () => {
        const r = await act(setup, () => post('/api/init'), { onError: (e) => status.replaceChildren(outcome('bad', e.message, e.cause)) });
        if (r) { app.info.store_ready = true; status.replaceChildren(outcome('good', t('Local store ready.'))); }
      });
      status.append(outcome('info', app.info.store_problem || t('This device is not set up yet.'), '', [setup]));
    }

    const form = h('form', { class: 'panel', 'aria-labelledby': 'signin-heading', novalidate: true },
      h('h2', { id: 'signin-heading', text: t('Please enter username and password') }),
      field('username', t('Username'), { autocomplete: 'username', required: true, autocapitalize: 'none' }),
      field('password', t('Password'), { type: 'password', autocomplete: 'current-password', required: true }),
      h('button', { type: 'submit', class: 'button full', id: 'login', text: t('Login') }));
    form.addEventListener('submit', (e) => {
      e.preventDefault();
      const name = form.username.value.trim();
      const password = form.password.value;
      if (!name || !password) {
        status.replaceChildren(outcome('bad', t('Please enter username and password')));
        return;
      }
      status.replaceChildren(outcome('info', t('Authenticating...')));
      act(form.login, () => post('/api/signin', { method: 'password', name, password }), {
        onError: (err) => status.replaceChildren(outcome('bad', err.message, err.cause)),
      }).then((reply) => { if (reply) signedIn(app, reply); });
    });

    const guest = h('button', { type: 'button', class: 'button secondary full', id: 'guest', text: t('Continue as a guest') });
    guest.addEventListener('click', () => {
      status.replaceChildren(outcome('info', t('Authenticating...')));
      act(guest, () => post('/api/signin', { method: 'guest' }), {
        onError: (err) => status.replaceChildren(outcome('bad', err.message, err.cause)),
      }).then((reply) => { if (reply) signedIn(app, reply); });
    });

    // A token pair issued elsewhere: the file's content goes to ivra app (never a path).
    // The browser's own file control speaks the browser's language: it is
    // hidden behind a button and a file name in the UI language.
    const tokenInput = h('input', { type: 'file', id: 'token-file', class: 'visually-hidden', tabindex: '-1',
      accept: '.json,application/json', 'aria-labelledby': 'token-file-label' });
    const tokenName = h('span', { class: 'muted small', id: 'token-file-name', text: t('No file chosen') });
    const tokenChoose = h('button', { type: 'button', class: 'button secondary', id: 'token-choose',
      'aria-describedby': 'token-file-name', onclick: () => tokenInput.click() }, t('Choose a file'));
    tokenInput.addEventListener('change', async () => {
      const file = tokenInput.files[0];
      tokenName.textContent = file ? file.name : t('No file chosen');
      if (!file) return;
      const text = await file.text();
      status.replaceChildren(outcome('info', t('Authenticating...')));
      act(null, () => post('/api/signin', { method: 'token', token_pair: text }), {
        onError: (err) => status.replaceChildren(outcome('bad', err.message, err.cause)),
      }).then((reply) => { if (reply) signedIn(app, reply); });
    });

    const create = h('form', { class: 'panel', novalidate: true, 'aria-labelledby': 'create-heading' },
      h('h3', { id: 'create-heading', text: t('Create an account') }),
      field('new-email', t('E-mail'), { type: 'email', autocomplete: 'email' }),
      field('new-name', t('Name'), { autocomplete: 'name' }),
      field('new-password', t('Password'), { type: 'password', autocomplete: 'new-password' }),
      h('button', { type: 'submit', class: 'button secondary', id: 'create', text: t('Create account') }),
      h('div', { id: 'create-outcome' }));
    create.addEventListener('submit', (e) => {
      e.preventDefault();
      const out = create.querySelector('#create-outcome');
      act(create.create, () => post('/api/account/create', {
        email: create['new-email'].value.trim(), name: create['new-name'].value.trim(), password: create['new-password'].value,
      }), {
        onError: (err) => out.replaceChildren(outcome('bad', err.message, err.cause)),
      }).then((reply) => {
        if (reply) out.replaceChildren(outcome('good', t(reply.message || 'Success'), reply.user_id ? `${t('User id')}: ${reply.user_id}` : ''));
      });
    });

    const reset = h('form', { class: 'panel', novalidate: true, 'aria-labelledby': 'reset-heading' },
      h('h3', { id: 'reset-heading', text: t('Forgot your password?') }),
      field('reset-email', t('E-mail'), { type: 'email', autocomplete: 'email' }),
      h('button', { type: 'submit', class: 'button secondary', id: 'reset', text: t('Reset password') }),
      h('div', { id: 'reset-outcome' }));
    reset.addEventListener('submit', (e) => {
      e.preventDefault();
      const out = reset.querySelector('#reset-outcome');
      act(reset.reset, () => post('/api/account/reset-password', { email: reset['reset-email'].value.trim() }), {
        onError: (err) => out.replaceChildren(outcome('bad', err.message, err.cause)),
      }).then((reply) => { if (reply) out.replaceChildren(outcome('good', t(reply.message || 'Success'))); });
    });

    box.append(
      h('div', { class: 'center' }, stickerImg('YEAH', ''), h('p', { class: 'muted', text: t('Learn English by watching, listening, reading and speaking.') })),
      status, form,
      h('div', { class: 'panel' }, guest,
        h('div', { class: 'field' }, h('span', { class: 'label', id: 'token-file-label', text: t('Sign in with a token pair file') }),
          h('div', { class: 'row file-choice' }, tokenChoose, tokenName, tokenInput))),
      create, reset);
    setTimeout(() => form.username.focus(), 0);
  },
};
