// Boot: open and migrate the database, then announce readiness. Nothing heavy runs before it:
// pdf.js, for one, loads when a PDF is first opened.
import { ReaderProtocol } from './protocol.js';
import { startRuntime } from './runtime-app.js';
import { PageViews } from './view/page-views.js';
import { loadPdfDocument } from './view/pdf-loader.js';
import { inflateSync } from '../vendor/fflate/browser.js';

const protocol = new ReaderProtocol({
  // Looked up at every post: the host's channel object may be replaced while the page lives.
  post: (text) => window.TessikReaderHost.postMessage(text),
});

async function boot() {
  const storage = window.tessikReaderNativeStorage;
  const native = window.tessikReaderNative;
  if (!storage || !native || typeof window.tessikReaderNativeFileBase !== 'string') {
    throw new Error('The reader page was loaded without its native bootstrap.');
  }
  await startRuntime(protocol, {
    storage,
    native,
    parseXml: (text) => new DOMParser().parseFromString(text, 'application/xml'),
    fileBase: window.tessikReaderNativeFileBase,
    now: () => Date.now(),
    newId: () => newId(),
    view: new PageViews(document.getElementById('reader-stage')),
    formats: {
      loadPdf: loadPdfDocument,
      readRange,
      inflateRaw: (bytes, size) => inflateSync(bytes, { out: new Uint8Array(size) }),
      blobUrl: (bytes, type) => URL.createObjectURL(new Blob([bytes], { type })),
      revokeUrl: (url) => URL.revokeObjectURL(url),
    },
  });
}

// One byte range of a file on the page server's native-file route.
async function readRange(url, offset, length) {
  if (length <= 0) return new Uint8Array(0);
  const response = await fetch(url, { headers: { Range: `bytes=${offset}-${offset + length - 1}` } });
  if (!response.ok) throw new Error(`The book file could not be read (${response.status}).`);
  return new Uint8Array(await response.arrayBuffer());
}

function newId() {
  if (crypto.randomUUID) return crypto.randomUUID();
  const bytes = crypto.getRandomValues(new Uint8Array(16));
  bytes[6] = (bytes[6] & 0x0f) | 0x40;
  bytes[8] = (bytes[8] & 0x3f) | 0x80;
  const hex = Array.from(bytes, (b) => b.toString(16).padStart(2, '0')).join('');
  return `${hex.slice(0, 8)}-${hex.slice(8, 12)}-${hex.slice(12, 16)}-${hex.slice(16, 20)}-${hex.slice(20)}`;
}

boot().then(
  () => {
    window.tessikReaderRuntime.attach((text) => protocol.receive(text));
    protocol.ready();
  },
  (failure) => {
    // Commands still get replies (errors) rather than silence.
    window.tessikReaderRuntime.attach((text) => protocol.receive(text));
    protocol.fail(failure && failure.message ? failure.message : String(failure));
  },
);
