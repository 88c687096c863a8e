// A WAV file of the AI service's speech, given in base64: its bytes and how long it plays, read
// from its header, so that the word being spoken can be followed by the clip's time.
import { RuntimeError } from '../errors.js';

// The service sends at most 8,000,000 bytes of audio.
const MAX_BASE64_CHARACTERS = Math.ceil(8_000_000 / 3) * 4;
const UNPLAYABLE = 'The AI speech could not be played.';

// {bytes, seconds}; a RuntimeError for anything that is not a WAV file with sound in it.
export function wavClip(base64) {
  if (typeof base64 !== 'string' || !base64 || base64.length > MAX_BASE64_CHARACTERS) {
    throw new RuntimeError('unavailable', UNPLAYABLE);
  }
  let bytes;
  try {
    const binary = atob(base64);
    bytes = new Uint8Array(binary.length);
    for (let i = 0; i < binary.length; i += 1) bytes[i] = binary.charCodeAt(i);
  } catch {
    throw new RuntimeError('unavailable', UNPLAYABLE);
  }
  const seconds = wavSeconds(bytes);
  if (!(seconds > 0)) throw new RuntimeError('unavailable', UNPLAYABLE);
  return { bytes, seconds };
}

// The playing time of a RIFF WAVE file: its data chunk's size over the format's bytes a second
// (a data size past the file's end, as streamed files write it, counts what is there).
function wavSeconds(bytes) {
  const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  const tag = (at) => String.fromCharCode(...bytes.subarray(at, at + 4));
  if (bytes.length < 12 || tag(0) !== 'RIFF' || tag(8) !== 'WAVE') return 0;
  let byteRate = 0;
  for (let at = 12; at + 8 <= bytes.length; ) {
    const size = view.getUint32(at + 4, true);
    const id = tag(at);
    if (id === 'fmt ' && size >= 16 && at + 20 <= bytes.length) {
      byteRate = view.getUint32(at + 16, true);
    } else if (id === 'data') {
      const data = Math.min(size, bytes.length - at - 8);
      return byteRate > 0 ? data / byteRate : 0;
    }
    // Chunks are padded to an even size.
    at += 8 + size + (size % 2);
  }
  return 0;
}
