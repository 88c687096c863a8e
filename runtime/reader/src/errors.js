// A failure the user sees: the protocol turns it into an error reply whose text is
// code + ": " + message on the other side, so messages are finished sentences.
export class RuntimeError extends Error {
  constructor(code, message) {
    super(message);
    this.name = 'RuntimeError';
    this.code = code;
  }
}

// Anything thrown that is not a RuntimeError still has to reach the host as a readable reply.
export function errorOf(failure) {
  if (failure instanceof RuntimeError) {
    return { code: failure.code, message: failure.message };
  }
  const message =
    failure && typeof failure.message === 'string' && failure.message
      ? failure.message
      : String(failure);
  return { code: 'runtime', message: finishSentence(message) };
}

function finishSentence(text) {
  const trimmed = text.trim() || 'The reader runtime failed';
  return /[.!?…]$/.test(trimmed) ? trimmed : `${trimmed}.`;
}
