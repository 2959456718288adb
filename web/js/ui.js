// What the learner sees of an outcome: a box with the theme's status
// sticker, the app's message and the cause; toasts; a confirmation dialog.
import { h } from './dom.js';
import { t } from './i18n.js';

let theme = 'orbenta';
export function setStickerTheme(name) { theme = name; }

// The picture of a status kind in the current theme (OK, ERROR, ...).
export function sticker(kind) { return `/stickers/${kind}.png?theme=${encodeURIComponent(theme)}`; }

export function stickerImg(kind, alt = '') {
  return h('img', { src: sticker(kind), alt, width: 32, height: 32, class: 'sticker' });
}

// An outcome box: kind 'good', 'bad' or 'info'.
export function outcome(kind, message, cause, actions = []) {
  const pic = kind === 'good' ? 'OK' : kind === 'bad' ? 'ERROR' : 'INFORMATION';
  return h('div', { class: `outcome ${kind}`, role: kind === 'bad' ? 'alert' : 'status' },
    stickerImg(pic),
    h('div', { class: 'grow' },
      h('div', { class: 'message', text: message }),
      cause ? h('div', { class: 'cause', text: `${t('Cause')}: ${cause}` }) : null,
      actions.length ? h('div', { class: 'buttons' }, actions) : null));
}

// The failure of a request as an outcome box (a failed read is never shown
// as an empty list), with a Try Again button when retry is given.
export function failure(error, retry) {
  const actions = retry ? [h('button', { type: 'button', class: 'button small secondary', onclick: retry, text: t('Try Again') })] : [];
  return outcome('bad', error.message || t('Error, please try again.'), error.cause, actions);
}

export function toast(message, kind = 'info') {
  const box = document.getElementById('toasts');
  const pic = kind === 'good' ? 'OK' : kind === 'bad' ? 'ERROR' : 'INFORMATION';
  const el = h('div', { class: 'toast' }, h('img', { src: sticker(pic), alt: '' }), h('span', { text: message }));
  box.append(el);
  setTimeout(() => el.remove(), kind === 'bad' ? 7000 : 4000);
}

// A modal question; resolves with the value of the button chosen (or null
// when the dialog is closed with Escape).
export function ask(question, choices) {
  return new Promise((resolve) => {
    const dialog = h('dialog', { class: 'panel', 'aria-label': question });
    const buttons = choices.map(([label, value, cls]) => h('button', {
      type: 'button', class: `button ${cls || ''}`, text: label,
      onclick: () => { dialog.close(); resolve(value); },
    }));
    dialog.append(h('p', { class: 'message', text: question }), h('div', { class: 'buttons' }, buttons));
    dialog.addEventListener('cancel', () => resolve(null));
    dialog.addEventListener('close', () => dialog.remove());
    document.body.append(dialog);
    dialog.showModal();
    buttons[0]?.focus();
  });
}

// Runs an action: disables the button while it runs, then shows exactly one
// outcome (the resolved message as a toast, or the failure). Returns the
// action's value, or undefined when it failed.
export async function act(button, action, { success, onError } = {}) {
  if (button) button.disabled = true;
  try {
    const value = await action();
    const text = typeof success === 'function' ? success(value) : success;
    if (text) toast(text, 'good');
    return value;
  } catch (e) {
    if (onError) onError(e); else toast(`${e.message}${e.cause ? ` (${e.cause})` : ''}`, 'bad');
    return undefined;
  } finally {
    if (button && button.isConnected) button.disabled = false;
  }
}
