// File names as bytes, the way the executable keeps them: a name written on a system that used
// another encoding holds bytes that are no UTF-8, which its file URL carries as escapes and its
// shown text as U+FFFD.
const SHOWN = new TextDecoder('utf-8', { ignoreBOM: true });
const PLAIN = /[A-Za-z0-9\-_.~/]/;

export function shownName(bytes) {
  return SHOWN.decode(bytes);
}

// The file URL of an absolute path given as bytes, every byte but letters, digits and "-_.~/"
// escaped, as the executable writes it.
export function fileUrlOfBytes(path) {
  const escaped = Array.from(path, (byte) => {
    const char = String.fromCharCode(byte);
    return PLAIN.test(char) ? char : `%${byte.toString(16).toUpperCase().padStart(2, '0')}`;
  });
  return `file://${escaped.join('')}`;
}

// The bytes an escaped address part says.
export function escapedBytes(part) {
  const bytes = [];
  for (let at = 0; at < part.length; at += 1) {
    if (part[at] === '%') {
      bytes.push(parseInt(part.slice(at + 1, at + 3), 16));
      at += 2;
    } else {
      bytes.push(...Buffer.from(part[at]));
    }
  }
  return Buffer.from(bytes);
}

// The path of a file URL as bytes.
export function bytesOfFileUrl(uri) {
  return escapedBytes(new URL(uri).pathname);
}
