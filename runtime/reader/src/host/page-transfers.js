// Texts and byte ranges moved between the page and the host over the page server, as bytes:
// megabytes inside a request's text cost several times as much in escaping and parsing.

// Sends a text to the page server's upload route, where the host keeps it for one request of the
// page; gives the name it is kept under.
export async function uploadText(text) {
  const name = crypto.randomUUID();
  const response = await fetch(`${window.tessikReaderNativeUploadBase}/${name}`, {
    method: 'PUT',
    body: text,
  });
  if (!response.ok) {
    throw new Error(`The file could not be handed to the host (${response.status}).`);
  }
  return name;
}

// One byte range of a file on the page server's native-file route.
export async function readRange(url, offset, length) {
  if (length <= 0) return new Uint8Array(0);
  return (await readRangeOf(url, offset, length)).bytes;
}

// One byte range of a file and the file's whole length: {bytes, total}.
export async function readRangeOf(url, offset, length) {
  const response = await fetch(url, {
    headers: { Range: `bytes=${offset}-${offset + length - 1}` },
  });
  if (!response.ok) throw new Error(`The book file could not be read (${response.status}).`);
  const bytes = new Uint8Array(await response.arrayBuffer());
  // A server that ignored the range sent the whole file.
  if (response.status !== 206) {
    return { bytes: bytes.subarray(offset, offset + length), total: bytes.length };
  }
  const total = Number(/\/(\d+)$/.exec(response.headers.get('Content-Range') ?? '')?.[1]);
  if (!Number.isSafeInteger(total)) throw new Error('The book file gave no length.');
  return { bytes, total };
}
