// Plays a stretch of a media element (a line of the script: from its start
// to its end) and pauses at its end, watched every frame rather than at the
// element's timeupdate (four times a second), so that the next line's first
// word is not heard. Playing anything else, or pausing, ends the stretch.
export function segmentPlayer(media) {
  let end = null;
  let frame = 0;

  function watch() {
    cancelAnimationFrame(frame);
    if (end === null) return;
    if (media.currentTime >= end || media.ended) {
      media.pause();
      end = null;
      return;
    }
    frame = requestAnimationFrame(watch);
  }
  media.addEventListener('pause', () => { end = null; cancelAnimationFrame(frame); });

  return {
    // Plays from start to stop (seconds); stop null plays on. Resolves when
    // playing starts; rejects when the element cannot play.
    async play(start, stop = null) {
      end = null;
      media.currentTime = Math.max(0, start);
      await media.play();
      end = stop;
      watch();
    },
    stop() { end = null; media.pause(); },
    get playing() { return end !== null; },
  };
}
