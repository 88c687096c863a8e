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

// The absolute path of a "file:" URL as Filesystem answers it, without a trailing slash.
export function pathOfFileUri(uri) {
  const url = new URL(uri);
  if (url.protocol !== 'file:') throw new Error(`Not a file URL: ${uri}`);
  const path = decodeURIComponent(url.pathname);
  return path.length > 1 ? path.replace(/\/+$/, '') : path;
}
