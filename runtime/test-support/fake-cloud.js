// The cloud library channel as the page host and the account gateway answer it: the message's
// size limit and its operation's allowed option keys checked first, the gateway's failure codes
// and messages, an AI request that "aiCancel" or a sign-out ends while it runs. The service
// behind it is the test's: one answer function per operation, or a request held until the test
// settles it.
const OPTION_KEYS = {
  aiStatus: [],
  aiText: ['requestId', 'operation', 'instruction', 'text', 'messages'],
  aiSpeech: ['requestId', 'text', 'model', 'voice', 'whisper'],
  aiCancel: ['requestId'],
  jobDownload: ['jobId'],
  jobCreate: ['requestId', 'idempotencyKey', 'bookId', 'language'],
  jobStatus: ['jobId'],
  jobCancel: ['jobId', 'requestId'],
  jobRetry: ['jobId', 'requestId'],
};
const UNAVAILABLE = ['UNAVAILABLE', 'The cloud library request could not be completed.'];
const CANCELLED = ['CANCELLED', 'The AI request was cancelled.'];
const ACCOUNT_CHANGED = ['cancelled', 'The account changed. Please try again.'];
const SIGNED_OUT = ['AUTH_REQUIRED', 'Sign in before using the cloud library.'];

export function cloudFailure(code, message) {
  return Object.assign(new Error(message), { code });
}

export class FakeCloud {
  constructor() {
    // Every request the channel passed on: {operation, options}.
    this.requests = [];
    this.answers = new Map();
    // Requests held by the test: {operation, options, resolve, reject}.
    this.held = [];
    // AI requests under way, by requestId, ended by aiCancel or a sign-out.
    this.running = new Map();
    this.signedIn = true;
    this.cancelFails = false;
    this.sent = 0;
  }

  // answer(options) → the value, or throws a cloudFailure; 'hold' keeps the request waiting.
  on(operation, answer) {
    this.answers.set(operation, answer);
    return this;
  }

  request(operation, options) {
    this.sent += 1;
    const message = {
      channel: 'tessik-cloud',
      version: 1,
      kind: 'request',
      id: `cloud-${this.sent}`,
      operation,
      options,
    };
    const limit = operation === 'aiText' ? 3_000_000 : 131_072;
    const keys = OPTION_KEYS[operation];
    if (
      Buffer.byteLength(JSON.stringify(message)) > limit ||
      !keys ||
      !options ||
      typeof options !== 'object' ||
      Object.keys(options).some((key) => !keys.includes(key))
    ) {
      return Promise.reject(cloudFailure(...UNAVAILABLE));
    }
    if (!this.signedIn) return Promise.reject(cloudFailure(...SIGNED_OUT));
    this.requests.push({ operation, options: structuredClone(options) });
    if (operation === 'aiCancel') {
      // A cancel that does not reach the service leaves its request running.
      if (this.cancelFails) return Promise.reject(cloudFailure(...UNAVAILABLE));
      this.running.get(options.requestId)?.(cloudFailure(...CANCELLED));
      return Promise.resolve({ cancelled: true });
    }
    return new Promise((resolve, reject) => {
      const ai = operation === 'aiText' || operation === 'aiSpeech';
      const held = { operation, options };
      // A request ends once, however it ends, and is then no longer held.
      const settled = () => {
        if (ai) this.running.delete(options.requestId);
        this.held = this.held.filter((entry) => entry !== held);
      };
      const end = (failure) => {
        settled();
        reject(failure);
      };
      const done = (value) => {
        settled();
        resolve(value);
      };
      if (ai) this.running.set(options.requestId, end);
      const answer = this.answers.get(operation);
      if (answer === 'hold') {
        this.held.push(Object.assign(held, { resolve: done, reject: end }));
        return;
      }
      if (!answer) {
        end(cloudFailure(...UNAVAILABLE));
        return;
      }
      Promise.resolve()
        .then(() => answer(options))
        .then(done, end);
    });
  }

  // The session signs out: every AI request under way ends as the gateway ends it.
  signOut() {
    this.signedIn = false;
    for (const end of [...this.running.values()]) end(cloudFailure(...ACCOUNT_CHANGED));
  }

  of(operation) {
    return this.requests.filter((request) => request.operation === operation);
  }

  // The oldest held request of an operation, taken out of the list.
  take(operation) {
    const found = this.held.find((request) => request.operation === operation);
    if (!found) throw new Error(`no ${operation} request is held`);
    return found;
  }
}

// A WAV file of silence: `seconds` long at 8,000 one-byte samples a second, in base64.
export function silentWav(seconds = 1) {
  const samples = Math.round(8000 * seconds);
  const bytes = Buffer.alloc(44 + samples, 0x80);
  bytes.write('RIFF', 0, 'ascii');
  bytes.writeUInt32LE(36 + samples, 4);
  bytes.write('WAVE', 8, 'ascii');
  bytes.write('fmt ', 12, 'ascii');
  bytes.writeUInt32LE(16, 16);
  bytes.writeUInt16LE(1, 20);
  bytes.writeUInt16LE(1, 22);
  bytes.writeUInt32LE(8000, 24);
  bytes.writeUInt32LE(8000, 28);
  bytes.writeUInt16LE(1, 32);
  bytes.writeUInt16LE(8, 34);
  bytes.write('data', 36, 'ascii');
  bytes.writeUInt32LE(samples, 40);
  return bytes.toString('base64');
}
