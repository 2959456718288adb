// Small helpers to build the page's elements without HTML strings (every
// text goes in as a text node, so nothing from a server becomes markup).

// h('button', {class: 'button', onclick: fn, 'aria-label': ...}, child, ...)
export function h(tag, attrs = {}, ...children) {
  const el = tag instanceof Element ? tag : document.createElement(tag);
  for (const [k, v] of Object.entries(attrs || {})) {
    if (v === undefined || v === null || v === false) continue;
    if (k.startsWith('on') && typeof v === 'function') el.addEventListener(k.slice(2), v);
    else if (k === 'class') el.className = v;
    else if (k === 'text') el.textContent = v;
    else if (k === 'dataset') Object.assign(el.dataset, v);
    else if (k in el && typeof v !== 'string' && k !== 'list') el[k] = v;
    else el.setAttribute(k, v === true ? '' : String(v));
  }
  append(el, children);
  return el;
}

export function append(el, children) {
  for (const c of children.flat(Infinity)) {
    if (c === undefined || c === null || c === false) continue;
    el.append(c instanceof Node ? c : document.createTextNode(String(c)));
  }
  return el;
}

export function clear(el) {
  while (el.firstChild) el.firstChild.remove();
  return el;
}

// An inline SVG icon from a path list (stroke drawing, as in index.html).
export function icon(paths, extra = {}) {
  const ns = 'http://www.w3.org/2000/svg';
  const svg = document.createElementNS(ns, 'svg');
  svg.setAttribute('viewBox', '0 0 24 24');
  svg.setAttribute('aria-hidden', 'true');
  for (const [k, v] of Object.entries(extra)) svg.setAttribute(k, v);
  for (const d of [].concat(paths)) {
    const p = document.createElementNS(ns, 'path');
    p.setAttribute('d', d);
    svg.append(p);
  }
  return svg;
}

export const ICONS = {
  star: 'M12 3.5l2.6 5.3 5.9.9-4.3 4.1 1 5.8L12 16.9l-5.2 2.7 1-5.8-4.3-4.1 5.9-.9z',
  play: 'M8 5v14l11-7z',
  prev: ['M6 5v14', 'M18 6l-9 6 9 6z'],
  next: ['M18 5v14', 'M6 6l9 6-9 6z'],
  replay: ['M4 12a8 8 0 1 0 3-6.2', 'M4 4v4h4'],
  download: ['M12 4v11', 'M7 10l5 5 5-5', 'M5 20h14'],
  trash: ['M5 7h14', 'M10 11v6M14 11v6', 'M7 7l1 13h8l1-13', 'M9 7V4h6v3'],
  close: ['M6 6l12 12', 'M18 6L6 18'],
  sync: ['M4 12a8 8 0 0 1 14-5.3L20 9', 'M20 4v5h-5', 'M20 12a8 8 0 0 1-14 5.3L4 15', 'M4 20v-5h5'],
  mic: ['M12 4a3 3 0 0 1 3 3v5a3 3 0 0 1-6 0V7a3 3 0 0 1 3-3z', 'M6 11a6 6 0 0 0 12 0', 'M12 17v3'],
};

// "12.3 KB" for a count of bytes.
export function size(bytes) {
  const n = Number(bytes) || 0;
  if (n < 1024) return `${n} B`;
  if (n < 1024 * 1024) return `${(n / 1024).toFixed(1)} KB`;
  if (n < 1024 * 1024 * 1024) return `${(n / 1024 / 1024).toFixed(1)} MB`;
  return `${(n / 1024 / 1024 / 1024).toFixed(2)} GB`;
}

// "1:05.2" for milliseconds.
export function clock(ms) {
  const total = Math.max(0, Number(ms) || 0) / 1000;
  const m = Math.floor(total / 60);
  const s = total - m * 60;
  return `${m}:${s.toFixed(1).padStart(4, '0')}`;
}

// A picture of the learner's files: src is null when ivra app says the
// file is not on the device, and a placeholder of the theme's colour is
// shown without asking for it (also when a picture that was there cannot
// be loaded).
export function picture(src, cls = 'thumb', alt = '') {
  const placeholder = () => h('div', { class: `${cls} placeholder`, role: alt ? 'img' : null, 'aria-label': alt || null }, icon(ICONS.play));
  if (!src) return placeholder();
  const img = h('img', { class: cls, src, alt, loading: 'lazy' });
  img.addEventListener('error', () => img.replaceWith(placeholder()), { once: true });
  return img;
}

// The address of a thumbnail (kind: course, lesson or content) that ivra
// app marked as on the device (has_thumbnail), else null.
export function thumb(kind, id, present) { return present ? `/api/thumbs/${kind}/${id}` : null; }
