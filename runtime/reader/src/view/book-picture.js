// A tap on a picture of the book opens it large in the host's viewer, which fetches it from the
// page's own server; a picture from anywhere else (or no picture at all) is not offered.
export function tappedPicture(target, origin) {
  const picture = typeof target?.closest === 'function' ? target.closest('img, image') : null;
  if (!picture) return null;
  const address =
    picture.localName === 'img'
      ? picture.currentSrc || picture.getAttribute('src')
      : picture.getAttribute('href') ?? picture.getAttribute('xlink:href');
  if (typeof address !== 'string' || !address) return null;
  let url;
  try {
    url = new URL(address, origin);
  } catch {
    return null;
  }
  // The origin's own addresses only: a blob of the page shares its origin but not its server.
  return url.href.startsWith(`${origin}/`) ? url.href : null;
}
