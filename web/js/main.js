import { openSession } from './api.js';

async function boot() {
  try {
    await openSession();
    document.documentElement.dataset.session = 'open';
    document.getElementById('app').textContent = 'ivra';
  } catch (e) {
    document.documentElement.dataset.session = 'refused';
    document.getElementById('app').textContent = e.message;
  }
}
boot();
