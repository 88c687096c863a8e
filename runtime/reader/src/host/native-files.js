// Addresses of files in reader storage on the page server's native-file route.

// path: an absolute path; each segment is percent-encoded. Segments that would climb or
// repeat ("", ".", "..") are refused so that no address leaves the folder it names.
export function nativeFileUrl(fileBase, path) {
  const segments = String(path).split('/').slice(1);
  if (!String(path).startsWith('/') || segments.some((s) => s === '' || s === '.' || s === '..')) {
    throw new Error(`Not a plain absolute path: ${path}`);
  }
  return `${fileBase}/${segments.map(encodeURIComponent).join('/')}`;
}

// A file's name is bytes, which a file URL carries exactly in its escapes: a name written on a
// system that used another encoding holds bytes that are no UTF-8. Its text shows each such
// byte as U+FFFD; the file itself is reached only by its URL, never by that text.
const SHOWN = new TextDecoder('utf-8', { ignoreBOM: true });
// Left as they are by encodeURIComponent; every other byte is escaped.
const PLAIN = /^[A-Za-z0-9\-_.!~*'()]$/;

const UTF8 = new TextEncoder();

// The bytes an escaped URL part says; a malformed escape throws, as decodeURIComponent does.
// The text between escapes is encoded a run at a time: a scan's every batch reads dozens of
// addresses, and an encoder call per character cost milliseconds per batch.
function escapedBytes(part) {
  if (!part.includes('%')) return UTF8.encode(part);
  const bytes = [];
  let at = 0;
  while (at < part.length) {
    const escape = part.indexOf('%', at);
    const plainEnd = escape < 0 ? part.length : escape;
    if (plainEnd > at) bytes.push(...UTF8.encode(part.slice(at, plainEnd)));
    if (escape < 0) break;
    const hex = part.slice(escape + 1, escape + 3);
    if (!/^[0-9A-Fa-f]{2}$/.test(hex)) throw new URIError(`Malformed escape in ${part}`);
    bytes.push(parseInt(hex, 16));
    at = escape + 3;
  }
  return Uint8Array.from(bytes);
}

function escapedPart(bytes) {
  return Array.from(bytes, (byte) => {
    const char = String.fromCharCode(byte);
    return PLAIN.test(char) ? char : `%${byte.toString(16).toUpperCase().padStart(2, '0')}`;
  }).join('');
}

// The absolute path of a "file:" URL as Filesystem answers it, without a trailing slash; a
// byte of a name that is no UTF-8 shows as U+FFFD.
export function pathOfFileUri(uri) {
  const url = new URL(uri);
  if (url.protocol !== 'file:') throw new Error(`Not a file URL: ${uri}`);
  const path = SHOWN.decode(escapedBytes(url.pathname));
  return path.length > 1 ? path.replace(/\/+$/, '') : path;
}

// The native-file address of a file named by its "file:" URL, each byte of its path as the URL
// says it; for a UTF-8 path the same address as nativeFileUrl of its path.
export function nativeFileUrlOfUri(fileBase, uri) {
  const url = new URL(uri);
  if (url.protocol !== 'file:') throw new Error(`Not a file URL: ${uri}`);
  const segments = url.pathname.split('/').slice(1).map(escapedBytes);
  const dots = (bytes) => bytes.length <= 2 && bytes.every((byte) => byte === 0x2e);
  if (segments.some(dots)) throw new Error(`Not a plain absolute path: ${uri}`);
  return `${fileBase}/${segments.map(escapedPart).join('/')}`;
}

// The native-file address of a book's own file: a linked one by its address, which says its
// name's bytes exactly (its shown folder and name may not), an imported one in reader storage.
export function bookFileUrl(fileBase, row) {
  return row.linked_source_uri
    ? nativeFileUrlOfUri(fileBase, row.linked_source_uri)
    : nativeFileUrl(fileBase, `${row.folder_path}/${row.source_file}`);
}
