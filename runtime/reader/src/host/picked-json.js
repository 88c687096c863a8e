// A JSON file the reader picks through "ReaderFileActions" "pickJson". The host leaves a copy of
// the picked file in reader storage and answers its place; the page reads the bytes over the
// page server, since megabytes inside the answer's text cost several times as much in escaping
// and script. The copy is removed once read.
import { nativeFileUrl } from './native-files.js';

const SIZE_FAULT = 'The selected file could not be read within its size limit.';

// files: {native, fileBase, readRange}. Gives {text, bytes} (the file's UTF-8 bytes), or null
// when the panel was closed. The host's failures are passed on as they are.
export async function pickJsonFile({ native, fileBase, readRange }, maxBytes) {
  const answer = await native.request('ReaderFileActions', 'pickJson', {
    maxBytes,
    delivery: 'file',
  });
  if (answer?.path === null || answer?.path === undefined) return null;
  if (typeof answer.path !== 'string') throw new Error(SIZE_FAULT);
  try {
    const size = answer.bytes;
    if (!Number.isSafeInteger(size) || size < 0 || size > maxBytes) throw new Error(SIZE_FAULT);
    const bytes = await readRange(nativeFileUrl(fileBase, answer.path), 0, size);
    // The copy is the host's own; a different length means it is not the file that was picked.
    if (bytes.length !== size) throw new Error(SIZE_FAULT);
    let text;
    try {
      text = new TextDecoder('utf-8', { fatal: true }).decode(bytes);
    } catch {
      throw new Error(SIZE_FAULT);
    }
    return { text, bytes };
  } finally {
    await native.request('Filesystem', 'deleteFile', { path: answer.path }).catch(() => {});
  }
}
