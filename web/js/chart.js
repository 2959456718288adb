// The statistics chart, drawn by our own code as SVG: practice runs per day
// as bars and the average score per day as a line (0-100 on the right
// axis), one slot per day of the server's graph data, oldest first.
const NS = 'http://www.w3.org/2000/svg';

function el(tag, attrs = {}, text) {
  const e = document.createElementNS(NS, tag);
  for (const [k, v] of Object.entries(attrs)) e.setAttribute(k, String(v));
  if (text !== undefined) e.textContent = text;
  return e;
}

// points: [{date: "YYYY-MM-DD", practice_count, average_score}]
export function chart(points, { title, runsLabel, scoreLabel }) {
  const W = 640; const H = 260; const L = 36; const R = 40; const T = 16; const B = 36;
  const svg = el('svg', { viewBox: `0 0 ${W} ${H}`, role: 'img', 'aria-labelledby': 'chart-title chart-desc' });
  svg.append(el('title', { id: 'chart-title' }, title));
  const desc = points.map((p) => `${p.date}: ${p.practice_count} ${runsLabel}, ${scoreLabel} ${Number(p.average_score || 0).toFixed(1)}`).join('; ');
  svg.append(el('desc', { id: 'chart-desc' }, desc));
  const n = Math.max(points.length, 1);
  // A multiple of the 4 grid steps, so that each step is a whole number of runs.
  const maxRuns = Math.max(4, Math.ceil(Math.max(0, ...points.map((p) => Number(p.practice_count) || 0)) / 4) * 4);
  const slot = (W - L - R) / n;
  const y = (v, max) => T + (H - T - B) * (1 - v / max);
  // Axes and grid.
  for (let i = 0; i <= 4; i++) {
    const gy = T + ((H - T - B) * i) / 4;
    svg.append(el('line', { x1: L, x2: W - R, y1: gy, y2: gy, stroke: '#dde1e6' }));
    svg.append(el('text', { x: L - 6, y: gy + 4, 'text-anchor': 'end' }, String(Math.round(maxRuns * (1 - i / 4)))));
    svg.append(el('text', { x: W - R + 6, y: gy + 4 }, String(100 - 25 * i)));
  }
  const line = [];
  points.forEach((p, i) => {
    const runs = Number(p.practice_count) || 0;
    const x = L + slot * i;
    const bw = Math.max(4, slot * 0.56);
    const top = y(runs, maxRuns);
    const bar = el('rect', { class: 'bar-rect', x: x + (slot - bw) / 2, y: top, width: bw, height: H - B - top, rx: 3 });
    bar.append(el('title', {}, `${p.date}: ${runs}`));
    svg.append(bar);
    svg.append(el('text', { x: x + slot / 2, y: H - B + 16, 'text-anchor': 'middle' }, String(p.date || '').slice(5)));
    line.push(`${i ? 'L' : 'M'}${(x + slot / 2).toFixed(1)},${y(Number(p.average_score) || 0, 100).toFixed(1)}`);
  });
  if (line.length) svg.append(el('path', { class: 'line-path', d: line.join(' ') }));
  svg.append(el('text', { x: L, y: H - 4 }, runsLabel));
  svg.append(el('text', { x: W - R, y: H - 4, 'text-anchor': 'end' }, scoreLabel));
  return svg;
}
