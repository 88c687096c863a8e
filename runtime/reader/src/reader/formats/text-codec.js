// Text of captured documents: base64 from the import, bytes from files, in UTF-8 unless the
// document says it is UTF-16 by its byte-order mark.

export function decodeBase64Text(base64) {
  return decodeText(bytesOfBase64(base64));
}

// The text of a file's opening, read as at most `limit` bytes: where the file went on past them,
// a character the bound cut is left out rather than shown as a replacement character.
export function decodeBase64Opening(base64, limit) {
  const bytes = bytesOfBase64(base64);
  return decoderOf(bytes).decode(bytes, { stream: bytes.length >= limit });
}

export function decodeText(bytes) {
  return decoderOf(bytes).decode(bytes);
}

function decoderOf(bytes) {
  if (bytes[0] === 0xff && bytes[1] === 0xfe) return new TextDecoder('utf-16le');
  if (bytes[0] === 0xfe && bytes[1] === 0xff) return new TextDecoder('utf-16be');
  return new TextDecoder('utf-8');
}

function bytesOfBase64(base64) {
  const binary = atob(base64);
  const bytes = new Uint8Array(binary.length);
  for (let i = 0; i < binary.length; i += 1) bytes[i] = binary.charCodeAt(i);
  return bytes;
}
