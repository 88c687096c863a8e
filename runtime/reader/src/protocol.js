// The page's end of the reader protocol: envelopes, the session the host opened, the event
// sequence and the command table. Handlers never reply themselves; this class sends exactly
// one reply per command whatever the handler does.
import { RuntimeError, errorOf } from './errors.js';

export const CHANNEL = 'tessik-reader';
export const VERSION = 1;

const UNSUPPORTED = { code: 'unsupported', message: 'Unsupported reader command.' };

export class ReaderProtocol {
  // post(text) hands one JSON text to the host; now() gives milliseconds since 1970.
  constructor({ post, now = Date.now }) {
    this.post = post;
    this.handlers = new Map();
    this.sessionId = null;
    // The host never resets its last sequence, not even across page reloads: starting from the
    // clock in microseconds keeps a reloaded page above every number the previous one sent.
    this.sequence = Math.floor(now()) * 1000;
    this.readiness = 'pending';
  }

  // handler(args, context) → result; args is the command object without "type".
  handle(type, handler) {
    this.handlers.set(type, handler);
  }

  // Takes the text the host passed to receive(); never throws, whatever it holds.
  async receive(text) {
    let envelope;
    try {
      envelope = typeof text === 'string' ? JSON.parse(text) : text;
    } catch {
      return;
    }
    if (!isCommand(envelope)) {
      return;
    }
    const { requestId, sessionId, command } = envelope;
    const { type, ...args } = command;
    if (type === 'open') {
      // The runtime belongs to the new session from here on, even if opening fails.
      this.sessionId = sessionId ?? null;
    }
    if (this.readiness === 'failed') {
      // Nothing works after a failed start, but "close" must still succeed for the host.
      this.reply(
        requestId,
        sessionId,
        type === 'close'
          ? { ok: true, result: {} }
          : {
              ok: false,
              error: { code: 'unavailable', message: this.failure },
            },
      );
      return;
    }
    const handler = this.handlers.get(type);
    if (!handler) {
      this.reply(requestId, sessionId, { ok: false, error: UNSUPPORTED });
      return;
    }
    try {
      const result = await handler(args, { sessionId: sessionId ?? null, type });
      this.reply(requestId, sessionId, { ok: true, result: result === undefined ? null : result });
    } catch (failure) {
      this.reply(requestId, sessionId, { ok: false, error: errorOf(failure) });
    } finally {
      if (type === 'close' && this.sessionId === (sessionId ?? null)) {
        this.sessionId = null;
      }
    }
  }

  reply(requestId, sessionId, outcome) {
    this.send({
      channel: CHANNEL,
      version: VERSION,
      kind: 'reply',
      requestId,
      sessionId: sessionId ?? null,
      ...outcome,
    });
  }

  emit(event, value) {
    this.sequence += 1;
    this.send({
      channel: CHANNEL,
      version: VERSION,
      kind: 'event',
      event,
      value: value === undefined ? null : value,
      sessionId: this.sessionId,
      sequence: this.sequence,
    });
  }

  // Readiness is settled once for the page's life.
  ready() {
    if (this.readiness !== 'pending') return;
    this.readiness = 'ready';
    this.emit('runtime.ready', true);
  }

  fail(message) {
    if (this.readiness !== 'pending') return;
    this.readiness = 'failed';
    this.failure = `The reader could not start: ${String(message)}`;
    this.emit('runtime.error', String(message));
  }

  send(envelope) {
    try {
      this.post(JSON.stringify(envelope));
    } catch {
      // A host that cannot take the message leaves nothing to tell; the command times out there.
    }
  }
}

function isCommand(envelope) {
  return (
    envelope !== null &&
    typeof envelope === 'object' &&
    envelope.channel === CHANNEL &&
    envelope.version === VERSION &&
    envelope.kind === 'command' &&
    envelope.command !== null &&
    typeof envelope.command === 'object' &&
    typeof envelope.command.type === 'string'
  );
}

export { RuntimeError };
