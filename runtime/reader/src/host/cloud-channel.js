// The page's client of the cloud library channel: one request message per operation, its reply
// matched by id. The host answers every message it is handed; in the local workspace every
// answer is AUTH_REQUIRED, so the same client serves both workspaces.
import { RuntimeError } from '../errors.js';

export const CLOUD_CHANNEL = 'tessik-cloud';
export const CLOUD_VERSION = 1;

// The host measures the UTF-8 bytes of each message against these; the runtime refuses a longer
// one itself, because the host's answer to it would only say that the request failed.
const MESSAGE_LIMITS = new Map([
  ['syncPush', 2_000_000],
  ['aiText', 3_000_000],
]);
const DEFAULT_MESSAGE_LIMIT = 131_072;

// Requests waiting for their reply at once; a page that floods the channel gets a clear refusal.
export const MAX_PENDING_CLOUD_REQUESTS = 64;

export const TOO_LARGE = {
  code: 'TOO_LARGE',
  message: 'The cloud library request is too large.',
};
export const TOO_MANY = {
  code: 'UNAVAILABLE',
  message: 'Too many cloud library requests are waiting. Please try again.',
};
const NOT_CONNECTED = {
  code: 'UNAVAILABLE',
  message: 'The cloud library could not be reached.',
};
const NO_ANSWER = {
  code: 'UNAVAILABLE',
  message: 'The cloud library did not answer.',
};
const MALFORMED_REPLY = {
  code: 'UNAVAILABLE',
  message: 'The cloud library request could not be completed.',
};

export function cloudMessageLimit(operation) {
  return MESSAGE_LIMITS.get(operation) ?? DEFAULT_MESSAGE_LIMIT;
}

const encoder = new TextEncoder();

function fitsLimit(text, limit) {
  // A UTF-16 unit takes one to three UTF-8 bytes: most texts are decided without encoding them.
  if (text.length > limit) return false;
  if (text.length * 3 <= limit) return true;
  return encoder.encode(text).length <= limit;
}

// As long as the host waits for the longest reader commands: a request the host never answers
// (a page it no longer takes messages from) does not hold its place for good.
export const CLOUD_REQUEST_TIMEOUT_MS = 1_800_000;

// post(text) hands one message to the host's channel (looked up at each post).
export class CloudChannel {
  constructor({ post, timeoutMs = CLOUD_REQUEST_TIMEOUT_MS }) {
    this.post = post;
    this.timeoutMs = timeoutMs;
    this.pending = new Map();
    this.count = 0;
  }

  // Resolves with the operation's value; rejects with a RuntimeError carrying the reply's code
  // and message unchanged.
  request(operation, options = {}) {
    if (typeof operation !== 'string' || !operation) {
      return Promise.reject(new RuntimeError(MALFORMED_REPLY.code, MALFORMED_REPLY.message));
    }
    if (this.pending.size >= MAX_PENDING_CLOUD_REQUESTS) {
      return Promise.reject(new RuntimeError(TOO_MANY.code, TOO_MANY.message));
    }
    this.count += 1;
    const id = `cloud-${this.count}`;
    const text = JSON.stringify({
      channel: CLOUD_CHANNEL,
      version: CLOUD_VERSION,
      kind: 'request',
      id,
      operation,
      options,
    });
    if (!fitsLimit(text, cloudMessageLimit(operation))) {
      return Promise.reject(new RuntimeError(TOO_LARGE.code, TOO_LARGE.message));
    }
    return new Promise((resolve, reject) => {
      const timer = setTimeout(() => {
        if (this.pending.delete(id)) reject(new RuntimeError(NO_ANSWER.code, NO_ANSWER.message));
      }, this.timeoutMs);
      const settle = (work) => (value) => {
        clearTimeout(timer);
        work(value);
      };
      this.pending.set(id, { resolve: settle(resolve), reject: settle(reject) });
      try {
        this.post(text);
      } catch {
        this.pending.get(id).reject(new RuntimeError(NOT_CONNECTED.code, NOT_CONNECTED.message));
        this.pending.delete(id);
      }
    });
  }

  // Takes one reply, as an object or its JSON text; anything else is ignored, since no pending
  // request can be told from it.
  respond(reply) {
    let value = reply;
    if (typeof value === 'string') {
      try {
        value = JSON.parse(value);
      } catch {
        return;
      }
    }
    if (!value || typeof value !== 'object' || value.channel !== CLOUD_CHANNEL) return;
    if (value.kind !== 'reply' || typeof value.id !== 'string') return;
    const waiting = this.pending.get(value.id);
    if (!waiting) return;
    this.pending.delete(value.id);
    if (value.error !== undefined) {
      const { code, message } = value.error ?? {};
      waiting.reject(
        typeof code === 'string' && typeof message === 'string'
          ? new RuntimeError(code, message)
          : new RuntimeError(MALFORMED_REPLY.code, MALFORMED_REPLY.message),
      );
    } else {
      waiting.resolve(value.value ?? null);
    }
  }
}

// The page's channel: replies arrive through window.tessikReaderCloudRespond, which exists
// from here on (the host calls it only when it is defined).
export function installCloudChannel(page) {
  const channel = new CloudChannel({
    post: (text) => page.TessikReaderCloud.postMessage(text),
  });
  page.tessikReaderCloudRespond = (reply) => channel.respond(reply);
  return channel;
}

// The host loads the page of an account workspace with the account's scope in its address.
export function isAccountWorkspace(location) {
  return new URLSearchParams(location.search).has('accountScope');
}
