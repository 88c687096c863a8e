// The executable's "SystemNarration" and "BackgroundNarration" plugins as the page sees them:
// a speak is answered once its speech "starts", which the test decides, and speech progress and
// media keys arrive as native events through the plugin bootstrap's event function.
const ID = /^system_[a-f0-9-]{36}$/;

export class SpeechHost {
  constructor(sendEvent) {
    this.sendEvent = sendEvent;
    // Every speak accepted, in order: {requestId, text, rate}.
    this.spoken = [];
    this.stops = [];
    this.current = null;
    this.pending = null;
    // Set: the next speak fails with this message instead of starting.
    this.failNext = null;
    // The now-playing requests, in order: {method, options}.
    this.nowPlaying = [];
    this.waiters = [];
  }

  request(plugin, method, options, answer) {
    if (plugin === 'BackgroundNarration') {
      this.nowPlaying.push({ method, options });
      answer({ value: {} });
      return;
    }
    if (method === 'stop') {
      this.stops.push(options.requestId);
      if (this.current && options.requestId === this.current.requestId) {
        this.cancelPending('Speech cancelled or unavailable.');
        this.current = null;
      }
      answer({ value: {} });
      return;
    }
    const valid =
      ID.test(options.requestId) &&
      typeof options.text === 'string' &&
      options.text.trim() !== '' &&
      options.text.length <= 400 &&
      Number.isFinite(options.rate) &&
      options.rate >= 0.5 &&
      options.rate <= 3;
    if (!valid) {
      answer({ error: 'Invalid system speech request.', code: 'native-reader' });
      return;
    }
    this.cancelPending('Speech cancelled or unavailable.');
    if (this.failNext) {
      const message = this.failNext;
      this.failNext = null;
      answer({ error: message, code: 'native-reader' });
      return;
    }
    this.current = { ...options };
    this.pending = answer;
    this.spoken.push({ ...options });
    for (const waiter of this.waiters.splice(0)) waiter();
  }

  cancelPending(message) {
    const pending = this.pending;
    this.pending = null;
    pending?.({ error: message, code: 'native-reader' });
  }

  // Speech of the current request starts: its speak is answered.
  start() {
    const pending = this.pending;
    this.pending = null;
    pending?.({ value: {} });
  }

  // Resolves once `count` speaks have been accepted in all.
  async spokenCount(count) {
    while (this.spoken.length < count) await new Promise((resolve) => this.waiters.push(resolve));
  }

  // The word of the current text at this UTF-16 offset is about to be spoken.
  word(charIndex, requestId = this.current?.requestId) {
    this.send({ requestId, status: 'boundary', charIndex });
  }

  // Every word of the current text, in order, then its end.
  speakAll() {
    const { requestId, text } = this.current;
    for (const match of text.matchAll(/\S+/g)) this.word(match.index, requestId);
    this.end();
  }

  end(status = 'ended') {
    const requestId = this.current?.requestId;
    this.current = null;
    this.send({ requestId, status });
  }

  send(value) {
    this.sendEvent({ plugin: 'SystemNarration', event: 'speech', value });
  }

  mediaKey(command, seekOffset) {
    const value = seekOffset === undefined ? { command } : { command, seekOffset };
    this.sendEvent({ plugin: 'BackgroundNarration', event: 'command', value });
  }
}
