// A course: its content items (or its lessons, when the catalogue is
// organised in lessons), each with its status, size, modes and the badge of
// unread comments.
import { get } from '../api.js';
import { append, h, picture, thumb, size } from '../dom.js';
import { t } from '../i18n.js';
import { outcome, sticker } from '../ui.js';

export function statusText(status) {
  return Number(status) === 1 ? t('Downloaded') : Number(status) === 2 ? t('Update pending') : t('Not downloaded');
}

export function statusMark(status) {
  const s = Number(status);
  return h('span', { class: 'status', dataset: { status: s } },
    h('img', { src: sticker(s === 1 ? 'GOOD' : s === 2 ? 'ANNOUNCEMENT' : 'INFORMATION'), alt: '' }), statusText(s));
}

export function itemEntry(item) {
  const unread = Number(item.unread_comments || 0);
  return h('li', { dataset: { content: item.mc_id } },
    h('div', { class: 'entry' },
      picture(thumb('content', item.mc_id, item.has_thumbnail)),
      h('div', { class: 'grow' },
        h('div', { class: 'title-line' }, h('a', { href: `#/content/${item.mc_id}`, text: item.mc_title })),
        h('div', { class: 'muted small' }, `${size(item.mc_file_size)} · ${String(item.modes || '').split(' ').filter(Boolean).map((m) => t(m)).join(', ')}`),
        statusMark(item.mc_status)),
      unread ? h('span', { class: 'badge', 'aria-label': t('{n} unread comments', { n: unread }), text: String(unread) }) : null));
}

export default {
  depth: 1,
  tab: 'courses',
  title: () => t('Course'),
  async render(root, [id], app) {
    const reply = await get(`/api/courses/${encodeURIComponent(id)}`);
    const course = reply.course;
    document.getElementById('title').textContent = course.crs_title;
    root.append(h('div', { class: 'course-head' },
      picture(thumb('course', course.crs_id, course.has_thumbnail)),
      h('div', {}, h('h2', { text: course.crs_title }), h('p', { class: 'muted', text: course.crs_description || '' }))));
    if (reply.lessons) {
      if (!reply.lessons.length) root.append(outcome('info', t('This course has no lesson on this device.')));
      for (const lesson of reply.lessons) {
        const tests = (lesson.tests || []).map((test) => h('li', { dataset: { test: test.tst_id } }, h('div', { class: 'entry' },
          h('div', { class: 'grow' },
            h('div', { class: 'title-line' }, h('a', { href: `#/test/${test.tst_id}`, text: test.tst_title || `${t('Test')} ${test.tst_id}` })),
            h('div', { class: 'muted small', text: t('Test') })))));
        append(root, [h('div', { class: 'lesson-head', dataset: { lesson: lesson.lss_id } },
          picture(thumb('lesson', lesson.lss_id, lesson.has_thumbnail)), h('h3', { text: lesson.lss_title })),
          lesson.contents.length || tests.length ? h('ul', { class: 'list' }, lesson.contents.map(itemEntry), tests)
            : h('p', { class: 'muted', text: t('No content item in this lesson.') })]);
      }
    } else if (!reply.contents.length) {
      root.append(outcome('info', t('This course has no content item on this device.')));
    } else {
      root.append(h('ul', { class: 'list', id: 'content-list' }, reply.contents.map(itemEntry)));
    }
  },
};
