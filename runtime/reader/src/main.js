// Boot: open and migrate the database, then announce readiness. Nothing heavy runs before it:
// pdf.js, for one, loads once the library has been shown, or when a PDF is first opened.
import { ReaderProtocol } from './protocol.js';
import { bootRuntime } from './boot-runtime.js';
import { PageViews } from './view/page-views.js';
import { pageFonts } from './view/page-fonts.js';
import { typefaceOf } from './view/bundled-fonts.js';
import { drawPreview } from './view/font-previews.js';
import { faceLoads, useImported } from './view/imported-fonts.js';
import { pageEngine } from './view/pdf-loader.js';
import { AudioPlayer } from './view/audio-player.js';
import { inflateSync } from '../vendor/fflate/browser.js';
import { installCloudChannel, isAccountWorkspace } from './host/cloud-channel.js';
import { readRange, readRangeOf, uploadText } from './host/page-transfers.js';

const protocol = new ReaderProtocol({
  // Looked up at every post: the host's channel object may be replaced while the page lives.
  post: (text) => window.TessikReaderHost.postMessage(text),
});

// Work that waits for the page to be idle waits at most this long.
const IDLE_LIMIT_MS = 2000;

function services() {
  const pdfEngine = pageEngine(document, window, readRangeOf);
  const storage = window.tessikReaderNativeStorage;
  const native = window.tessikReaderNative;
  if (!storage || !native || typeof window.tessikReaderNativeFileBase !== 'string') {
    throw new Error('The reader page was loaded without its native bootstrap.');
  }
  return {
    storage,
    native,
    // {request(operation, options) → Promise of the value}; in the local workspace the host
    // answers every request AUTH_REQUIRED.
    cloud: installCloudChannel(window),
    accountWorkspace: isAccountWorkspace(window.location),
    putSource,
    parseXml: (text) => new DOMParser().parseFromString(text, 'application/xml'),
    // Parsed only, never shown: a document of this kind runs no scripts and loads nothing.
    parseHtml: (text) => new DOMParser().parseFromString(text, 'text/html'),
    fileBase: window.tessikReaderNativeFileBase,
    upload: uploadText,
    now: () => Date.now(),
    battery: () => (navigator.getBattery ? navigator.getBattery() : Promise.resolve(null)),
    every: (milliseconds, work) => {
      const timer = setInterval(work, milliseconds);
      return () => clearInterval(timer);
    },
    after: (milliseconds, work) => {
      const timer = setTimeout(work, milliseconds);
      return () => clearTimeout(timer);
    },
    // The page is a secure context (loopback), where the engine has randomUUID.
    newId: () => crypto.randomUUID(),
    view: new PageViews(document.getElementById('reader-stage')),
    // Made when a book's own narration first plays.
    audioPlayer: once(() => new AudioPlayer(document)),
    // Tried once, in the background: the page works without the face.
    fonts: {
      helveticaAvailable: once(() =>
        pageFonts.apply(document, 'helvetica', 'tessik-font-helvetica'),
      ),
      preview: (request) => drawPreview(pageFonts, request),
      // The style sheet of a typeface's faces, read once for every book frame.
      warm: (id) => pageFonts.css(typefaceOf(id)),
      checkFace: faceLoads,
      useImported,
    },
    sha256: async (bytes) => hexOf(await crypto.subtle.digest('SHA-256', bytes)),
    formats: {
      loadPdf: (url) => pdfEngine.load(url),
      // Ahead of the first PDF, at the page's lowest priority: whatever else the page has to do
      // goes first.
      preparePdf: () => idle().then(() => pdfEngine.prepare()),
      readRange,
      inflateRaw: (bytes, size) => inflateSync(bytes, { out: new Uint8Array(size) }),
      blobUrl: (bytes, type) => URL.createObjectURL(new Blob([bytes], { type })),
      revokeUrl: (url) => URL.revokeObjectURL(url),
      sha1: async (bytes) => new Uint8Array(await crypto.subtle.digest('SHA-1', bytes)),
    },
  };
}

function hexOf(buffer) {
  return Array.from(new Uint8Array(buffer), (byte) => byte.toString(16).padStart(2, '0')).join('');
}

function idle() {
  return new Promise((resolve) => requestIdleCallback(resolve, { timeout: IDLE_LIMIT_MS }));
}

function once(work) {
  let result = null;
  return () => (result ??= new Promise((resolve) => setTimeout(resolve)).then(work));
}

// A book's file, read from the page server's native-file route, sent to the signed address of
// the account's storage. A blob keeps the engine from holding the file as script memory; no
// cookies go along and a redirect fails the upload rather than sending the file elsewhere.
async function putSource({ sourceUrl, url, headers }) {
  const source = await fetch(sourceUrl);
  if (!source.ok) throw new Error(`The book file could not be read (${source.status}).`);
  const response = await fetch(url, {
    method: 'PUT',
    headers,
    body: await source.blob(),
    credentials: 'omit',
    redirect: 'error',
    cache: 'no-store',
  });
  if (!response.ok) throw new Error(`The storage answered ${response.status}.`);
}

bootRuntime(protocol, services, window.tessikReaderRuntime);
