// Paths inside an EPUB archive, resolved the way the package documents mean them.

// href relative to the document at base; null when it is not a plain path of the container. As
// in the container's own rules, "/" starts from its root and ".." stops there: no path leaves it.
export function resolveArchivePath(base, href) {
  const raw = String(href ?? '').split('#')[0];
  // "//host/…" names another host, whatever follows.
  if (!raw || /^[a-z][a-z0-9+.-]*:/i.test(raw) || raw.startsWith('//')) return null;
  let decoded;
  try {
    decoded = decodeURIComponent(raw);
  } catch {
    return null;
  }
  const parts = raw.startsWith('/') ? [] : String(base).split('/').slice(0, -1);
  for (const part of decoded.split('/')) {
    if (part === '' || part === '.') continue;
    if (part === '..') {
      parts.pop();
    } else {
      parts.push(part);
    }
  }
  return parts.length ? parts.join('/') : null;
}

export function fragmentOf(href) {
  const index = String(href ?? '').indexOf('#');
  return index < 0 ? '' : String(href).slice(index + 1);
}
