// Downloads: the queue (one item runs at a time, the others wait in order)
// with a bar for the file and one for the whole item, cancel; below, the
// items on the device with delete and the update of changed files. The
// queue lives in ivra app, so it survives a reload of the page.
import { get } from '../api.js';
import { h, picture, thumb, size } from '../dom.js';
import * as downloads from '../downloads.js';
import { t } from '../i18n.js';
import { act, ask, failure, outcome } from '../ui.js';
import { downloadBars } from './content.js';
import { statusMark } from './course.js';

function queueEntry(e) {
  const li = h('li', { dataset: { queued: e.mc_id, state: e.state } });
  const bars = downloadBars(`q${e.mc_id}`);
  const stateText = {
    queued: t('Waiting in the download queue'), running: t('DOWNLOAD PROGRESS'), done: t('Downloaded'),
    failed: e.error || t('Download failed.'), cancelled: t('Download cancelled.'),
  }[e.state] || e.state;
  const buttons = [];
  if (e.state === 'running' || e.state === 'queued') {
    buttons.push(h('button', { type: 'button', class: 'button small danger', 'aria-label': `${t('Cancel')}: ${e.mc_title}`, text: t('Cancel'),
      onclick: (ev) => act(ev.currentTarget, () => downloads.cancel(e.mc_id)) }));
  } else {
    if (e.state !== 'done') {
      buttons.push(h('button', { type: 'button', class: 'button small secondary', 'aria-label': `${t('Try Again')}: ${e.mc_title}`, text: t('Try Again'),
        onclick: (ev) => act(ev.currentTarget, () => downloads.enqueue([e.mc_id])) }));
    }
    buttons.push(h('button', { type: 'button', class: 'button small secondary', 'aria-label': `${t('Close')}: ${e.mc_title}`, text: t('Close'),
      onclick: (ev) => act(ev.currentTarget, () => downloads.dismiss(e.mc_id)) }));
  }
  li.append(h('div', { class: 'entry' },
    h('div', { class: 'grow' },
      h('div', { class: 'title-line' }, h('a', { href: `#/content/${e.mc_id}`, text: e.mc_title })),
      h('div', { class: 'muted small', text: `${stateText}${e.bytes_total ? ` · ${size(e.bytes_total)}` : ''}` }),
      e.state === 'failed' && e.cause ? h('div', { class: 'muted small', text: `${t('Cause')}: ${e.cause}` }) : null,
      e.state === 'running' ? bars.el : null),
    h('div', { class: 'buttons' }, buttons)));
  if (e.state === 'running') bars.show(e);
  return li;
}

export default {
  tab: 'downloads',
  title: () => t('Downloads'),
  async render(root) {
    const queueBox = h('section', { 'aria-labelledby': 'queue-heading' }, h('h2', { id: 'queue-heading', text: t('Download queue') }));
    const queueList = h('ul', { class: 'list', id: 'queue' });
    const queueState = h('div');
    queueBox.append(queueState, queueList);
    const onDevice = h('section', { 'aria-labelledby': 'device-heading' }, h('h2', { id: 'device-heading', text: t('On this device') }));
    const deviceList = h('div');
    onDevice.append(deviceList);

    function drawQueue(queue, problem = downloads.queueProblem()) {
      queueList.replaceChildren(...queue.map(queueEntry));
      queueState.replaceChildren(
        problem ? outcome('bad', problem.error, problem.cause) : '',
        queue.length ? '' : outcome('info', t('Nothing is waiting to download.')));
    }

    async function loadDevice() {
      try {
        const reply = await get('/api/contents?downloaded=1');
        if (!reply.contents.length) {
          deviceList.replaceChildren(outcome('info', t('No content item is downloaded yet.')));
          return;
        }
        deviceList.replaceChildren(h('ul', { class: 'list', id: 'downloaded' }, reply.contents.map((item) => h('li', { dataset: { content: item.mc_id } },
          h('div', { class: 'entry' },
            picture(thumb('content', item.mc_id, item.has_thumbnail)),
            h('div', { class: 'grow' },
              h('div', { class: 'title-line' }, h('a', { href: `#/content/${item.mc_id}`, text: item.mc_title })),
              h('div', { class: 'muted small', text: size(item.mc_file_size) }), statusMark(item.mc_status)),
            h('div', { class: 'buttons' },
              Number(item.mc_status) === 2 ? h('button', { type: 'button', class: 'button small secondary', text: t('Update'), 'aria-label': `${t('Update')}: ${item.mc_title}`,
                onclick: (ev) => act(ev.currentTarget, () => downloads.update(item.mc_id)) }) : null,
              h('button', { type: 'button', class: 'button small danger', text: t('Delete'), 'aria-label': `${t('Delete')}: ${item.mc_title}`,
                onclick: async (ev) => {
                  const yes = await ask(t('Delete the downloaded files of this item?'), [[t('Delete'), true, 'danger'], [t('No'), false, 'secondary']]);
                  if (yes && await act(ev.currentTarget, () => downloads.remove(item.mc_id), { success: t('Deleted') })) loadDevice();
                } })))))));
      } catch (e) {
        deviceList.replaceChildren(failure(e, loadDevice));
      }
    }

    let lastDone = 0;
    const off = downloads.subscribe((queue, problem) => {
      drawQueue(queue, problem);
      const done = queue.filter((e) => e.state === 'done').length;
      if (done !== lastDone) { lastDone = done; loadDevice(); }
    });
    try {
      drawQueue(await downloads.load());
    } catch (e) {
      queueState.replaceChildren(failure(e, () => downloads.load()));
    }
    root.append(queueBox, onDevice);
    await loadDevice();
    return off;
  },
};
