// The host's end of the cloud library channel as the page host and the account layer answer it:
// the same envelope checks, size limits and reply envelopes, every message answered, replies
// delivered later as JSON texts. The operations themselves come from the test (an account
// service fake), or there are none, as in the local workspace.
const ID = /^cloud-[0-9]{1,12}$/;
const UNAVAILABLE = {
  code: 'UNAVAILABLE',
  message: 'The cloud library request could not be completed.',
};
const AUTH_REQUIRED = {
  code: 'AUTH_REQUIRED',
  message: 'Sign in before using the cloud library.',
};

export class CloudFailure extends Error {
  constructor(code, message) {
    super(message);
    this.code = code;
  }
}

function limitOf(operation) {
  if (operation === 'syncPush') return 2_000_000;
  if (operation === 'aiText') return 3_000_000;
  return 131_072;
}

export class CloudHost {
  // handler(operation, options) → Promise of the value, or null for the local workspace.
  constructor(handler = null) {
    this.handler = handler;
    this.messages = [];
    this.respond = null;
  }

  // The page's window as far as the channel goes: posting and the reply function.
  connect(respond) {
    this.respond = respond;
    return { postMessage: (text) => this.receive(text) };
  }

  receive(text) {
    // The page host drops texts over 3,000,000 characters and texts that are not JSON.
    if (text.length > 3_000_000) return;
    let message;
    try {
      message = JSON.parse(text);
    } catch {
      return;
    }
    this.messages.push(message);
    this.answer(message, Buffer.byteLength(text, 'utf8')).then((reply) =>
      setImmediate(() => this.respond(JSON.stringify(reply))),
    );
  }

  async answer(message, bytes) {
    const fail = (id, error) => ({
      channel: 'tessik-cloud',
      version: 1,
      kind: 'reply',
      id,
      error: { code: error.code, message: error.message },
    });
    if (!message || typeof message !== 'object' || Array.isArray(message))
      return fail(null, UNAVAILABLE);
    if (bytes > limitOf(message.operation)) return fail(null, UNAVAILABLE);
    if (message.channel !== 'tessik-cloud' || message.version !== 1 || message.kind !== 'request')
      return fail(null, UNAVAILABLE);
    const id = typeof message.id === 'string' ? message.id : null;
    if (id === null || !ID.test(id)) return fail(id, UNAVAILABLE);
    const { operation, options } = message;
    if (typeof operation !== 'string' || !options || typeof options !== 'object')
      return fail(id, UNAVAILABLE);
    if (!this.handler) return fail(id, AUTH_REQUIRED);
    try {
      const value = await this.handler(operation, structuredClone(options));
      return { channel: 'tessik-cloud', version: 1, kind: 'reply', id, value };
    } catch (failure) {
      return fail(id, failure instanceof CloudFailure ? failure : UNAVAILABLE);
    }
  }

  operations() {
    return this.messages.map((message) => message.operation);
  }
}
