// The account's AI service as the runtime reaches it: operations of the cloud library channel,
// whose failures carry the gateway's codes. Only an account workspace has the service; the local
// one is answered as the host answers it there, so every caller sees one kind of failure.
import { RuntimeError } from '../errors.js';

const SIGNED_OUT = { code: 'AUTH_REQUIRED', message: 'Sign in before using the cloud library.' };

export class AiService {
  // cloud: {request(operation, options) → Promise of the value}, rejecting with an Error that
  // carries the reply's `code` and `message`; absent where the page has no cloud channel.
  constructor({ cloud, accountWorkspace }) {
    this.cloud = cloud ?? null;
    this.accountWorkspace = accountWorkspace === true && this.cloud !== null;
  }

  request(operation, options) {
    if (!this.cloud) return Promise.reject(coded(SIGNED_OUT.code, SIGNED_OUT.message));
    return Promise.resolve().then(() => this.cloud.request(operation, options));
  }

  // {available, reason}: reason null while AI can be used.
  async status() {
    try {
      const value = await this.request('aiStatus', {});
      return value?.available === true
        ? { available: true, reason: null }
        : { available: false, reason: 'no-allowance' };
    } catch (failure) {
      return { available: false, reason: signedOut(failure) ? 'signed-out' : 'offline' };
    }
  }

  // The value of an operation, or a RuntimeError with the failure's own code and message.
  async call(operation, options) {
    try {
      return await this.request(operation, options);
    } catch (failure) {
      throw runtimeFailure(failure);
    }
  }
}

// The chat's code for a request that failed.
export function chatCode(failure) {
  const code = failure?.code;
  if (code === 'cancelled' || code === 'CANCELLED') return 'cancelled';
  if (code === 'QUOTA_EXCEEDED') return 'quota';
  if (signedOut(failure)) return 'sign-in';
  if (code === 'offline') return 'network';
  return 'unavailable';
}

function signedOut(failure) {
  return failure?.code === 'auth' || failure?.code === 'AUTH_REQUIRED';
}

export function runtimeFailure(failure) {
  if (failure instanceof RuntimeError) return failure;
  const code = typeof failure?.code === 'string' && failure.code ? failure.code : 'UNAVAILABLE';
  const message =
    typeof failure?.message === 'string' && failure.message
      ? failure.message
      : 'The cloud library request could not be completed.';
  return new RuntimeError(code, message);
}

function coded(code, message) {
  return Object.assign(new Error(message), { code });
}
