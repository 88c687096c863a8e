// Moving font bytes in the pieces the native font plugins take: reads of staged copies
// ("ReaderFontPicker") and of saved fonts, writes of saved fonts ("ReaderFontStore").
import { RuntimeError } from '../errors.js';
import { FONT_FILE_LIMITS } from './font-file.js';

export const PIECE_BYTES = 393216;
export const HASH_PATTERN = /^[a-f0-9]{64}$/;

export function bytesOfBase64(base64) {
  const binary = atob(String(base64 ?? ''));
  const bytes = new Uint8Array(binary.length);
  for (let i = 0; i < binary.length; i += 1) bytes[i] = binary.charCodeAt(i);
  return bytes;
}

export function base64OfBytes(bytes) {
  let binary = '';
  // In slices: one call with a whole piece's bytes as arguments would overflow the stack.
  for (let i = 0; i < bytes.length; i += 8192) {
    binary += String.fromCharCode(...bytes.subarray(i, i + 8192));
  }
  return btoa(binary);
}

// readPiece(offset, length) → Promise of base64: a file of `size` bytes, whole.
export async function readInPieces(size, readPiece) {
  if (!Number.isSafeInteger(size) || size < 1 || size > FONT_FILE_LIMITS.bytes) {
    throw new RuntimeError('invalid', 'The font file has a size the reader does not take.');
  }
  const bytes = new Uint8Array(size);
  for (let offset = 0; offset < size; offset += PIECE_BYTES) {
    const length = Math.min(PIECE_BYTES, size - offset);
    const piece = bytesOfBase64((await readPiece(offset, length))?.base64);
    if (piece.length !== length) {
      throw new RuntimeError('storage', 'The font file changed while it was read.');
    }
    bytes.set(piece, offset);
  }
  return bytes;
}

export class SavedFonts {
  // native: the page's plugin client ({request(plugin, method, options)}).
  constructor(native) {
    this.native = native;
    this.turn = Promise.resolve();
  }

  // The store refuses a request while another one runs: previews, layouts and an import may
  // all want it at once, so their requests go one after another.
  request(method, options) {
    const send = () => this.native.request('ReaderFontStore', method, options);
    const next = this.turn.then(send, send);
    this.turn = next.catch(() => {});
    return next;
  }

  // The saved font's bytes; null when there is none.
  async read(hash) {
    const { size } = (await this.request('stat', { hash })) ?? {};
    if (size === null || size === undefined) return null;
    return readInPieces(size, (offset, length) => this.request('read', { hash, offset, length }));
  }

  // Writes and commits the font under its hash, unless a font of that size is saved already.
  async save(hash, bytes) {
    const { size } = (await this.request('stat', { hash })) ?? {};
    if (size === bytes.length) return;
    for (let offset = 0; offset < bytes.length; offset += PIECE_BYTES) {
      const base64 = base64OfBytes(bytes.subarray(offset, offset + PIECE_BYTES));
      await this.request('write', { hash, offset, base64 });
    }
    await this.request('commit', { hash, size: bytes.length });
  }

  // Keeps the saved fonts of these hashes and removes every other one and every partial one.
  retain(hashes) {
    return this.request('retain', { hashes });
  }
}
