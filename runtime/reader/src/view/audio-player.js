// The book's own narration audio, played by one <audio> element of the page.
const UNPLAYABLE = "The book's narration audio cannot be played.";

export class AudioPlayer {
  constructor(document) {
    this.element = document.createElement('audio');
    this.element.preload = 'auto';
    this.element.hidden = true;
    document.body.append(this.element);
  }

  // Plays `url` from `begin` seconds at `rate` times its speed: onTime(seconds) as it plays,
  // onEnded at the file's end, onError(message) when it cannot be played. Settles once it
  // plays, or fails with the reason.
  async play(url, begin, rate, { onTime, onEnded, onError }) {
    const element = this.element;
    element.ontimeupdate = () => onTime(element.currentTime);
    element.onended = () => onEnded();
    element.onerror = () => onError(UNPLAYABLE);
    if (element.getAttribute('src') !== url) {
      const loaded = new Promise((resolve, reject) => {
        element.addEventListener('loadedmetadata', resolve, { once: true });
        element.addEventListener('error', () => reject(new Error(UNPLAYABLE)), { once: true });
      });
      element.src = url;
      await loaded;
    }
    element.currentTime = begin;
    element.playbackRate = rate;
    try {
      await element.play();
    } catch {
      throw new Error(UNPLAYABLE);
    }
  }

  pause() {
    this.element.pause();
  }

  // Seconds into the file.
  time() {
    return this.element.currentTime;
  }

  stop() {
    const element = this.element;
    element.ontimeupdate = null;
    element.onended = null;
    element.onerror = null;
    element.pause();
  }
}
