// The screen navigator of the page with the application core's screen
// transition (ScreenTransitions over platform::Tween): the old screen at
// x = 0, the new one a navigator width beside it; START_DELAY ms after the
// call the new one slides to 0 over DURATION ms with the cubic ease-out
// curve (1 - (1 - t)^3) while the old one keeps one width beside it, on the
// side the new one comes from ("LEFT": from the right, "RIGHT": from the
// left). A transition asked for while one runs abandons the running one
// (its completion is never called). Without a direction the change is
// immediate. The timings come from ivra app (/api/app), so the page uses
// the core's own numbers.
export const LEFT = 'LEFT';
export const RIGHT = 'RIGHT';

const timing = { delay: 150, duration: 200 };
const easeOut = (t) => 1 - (1 - t) ** 3;
let running = null;

export function setTiming({ delay_ms: delay, duration_ms: duration } = {}) {
  if (Number.isFinite(delay)) timing.delay = delay;
  if (Number.isFinite(duration)) timing.duration = duration;
}

function place(el, x) { el.style.transform = x === 0 ? '' : `translateX(${x}px)`; }

function reduced() { return window.matchMedia('(prefers-reduced-motion: reduce)').matches; }

// Shows next in place of prev (either may be null); calls done at the end.
export function transition(container, prev, next, direction, done) {
  if (running) { running.abandon(); running = null; }
  const root = document.documentElement;
  if (!prev || !next || !direction || reduced()) {
    if (next) place(next, 0);
    if (prev && prev !== next) prev.hidden = true;
    if (next) next.hidden = false;
    root.classList.remove('in-transition');
    done?.();
    return;
  }
  const width = container.clientWidth;
  const side = direction === RIGHT ? -1 : 1;
  next.hidden = false;
  prev.hidden = false;
  place(prev, 0);
  place(next, side * width);
  root.classList.add('in-transition');
  let frame = 0;
  let timer = 0;
  const state = {
    abandon() {
      clearTimeout(timer);
      cancelAnimationFrame(frame);
      prev.hidden = true;
      place(prev, 0);
      root.classList.remove('in-transition');
    },
  };
  running = state;
  timer = setTimeout(() => {
    const start = performance.now();
    const step = (now) => {
      const t = Math.min(1, (now - start) / timing.duration);
      const x = side * width * (1 - easeOut(t));
      place(next, x);
      place(prev, x - side * width);
      if (t < 1) { frame = requestAnimationFrame(step); return; }
      running = null;
      prev.hidden = true;
      place(prev, 0);
      place(next, 0);
      root.classList.remove('in-transition');
      done?.();
    };
    frame = requestAnimationFrame(step);
  }, timing.delay);
}
