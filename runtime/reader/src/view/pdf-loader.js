// pdf.js loads when a PDF is first opened, or ahead of that once the library holds one (see
// PdfEngine.prepare). Its legacy build runs on the web view's engine; eval stays off because the
// page's policy forbids it.
const LIBRARY = 'vendor/pdfjs/pdf.min.js';
const WORKER = 'vendor/pdfjs/pdf.worker.min.js';
const CMAPS = 'vendor/pdfjs/cmaps/';
const STANDARD_FONTS = 'vendor/pdfjs/standard_fonts/';
const RANGE_CHUNK = 262144;
// Read while the engine loads, at most: a file no larger is read whole before the engine asks.
const READ_AHEAD_BYTES = 8 * 1024 * 1024;
// What one request reads ahead.
const READ_AHEAD_SPAN = 8 * RANGE_CHUNK;

const address = (path) => new URL(`../../${path}`, import.meta.url).href;

// The engine's two halves: its script on the page and its worker. Both are loaded at once, each
// once for the page's life: the worker is the larger and does not wait for the script to run,
// and one worker serves every PDF (a new one would compile the whole engine again for each book
// opened; closing a document leaves it running).
export class PdfEngine {
  // loadLibrary() → Promise of the pdf.js module; startWorker() → Promise of the worker's port,
  // once its engine answers; readRange(url, offset, length) → Promise of {bytes, total}.
  constructor({ loadLibrary, startWorker, readRange }) {
    this.loadLibrary = loadLibrary;
    this.startWorker = startWorker;
    this.readRange = readRange;
    this.loading = null;
  }

  // → Promise of {lib, worker}; an open asked while the engine loads waits for that same load.
  // A load that failed is tried again by the next caller.
  engine() {
    if (!this.loading) {
      this.loading = Promise.all([this.loadLibrary(), this.startWorker()]).then(
        ([lib, port]) => ({ lib, worker: new lib.PDFWorker({ port }) }),
      );
      this.loading.catch(() => {
        this.loading = null;
      });
    }
    return this.loading;
  }

  // Loads the engine ahead of the first PDF; an open that follows shares the load.
  async prepare() {
    await this.engine();
  }

  // → {numPages, outline() → [{title, level, pageIndex}], metadata() → {title, author},
  //    page(number), textLayer(params), destroy()}
  async load(url) {
    const loading = this.engine();
    // The file's first bytes are read beside the engine's load, and the rest read ahead from them.
    const bytes = new DocumentBytes(url, this.readRange);
    const [{ lib, worker }, first] = await Promise.all([loading, bytes.opened]).catch(
      (failure) => {
        bytes.close();
        throw failure;
      },
    );
    const range = new lib.PDFDataRangeTransport(bytes.length, first);
    const task = lib.getDocument({
      range,
      worker,
      rangeChunkSize: RANGE_CHUNK,
      disableAutoFetch: true,
      disableStream: true,
      // The pinned pdf.js has a known hole (CVE-2024-4367): a crafted font's FontMatrix reaches
      // the glyph code it compiles with `new Function`. Without eval that code is never
      // compiled, and the page's policy would refuse it anyway.
      isEvalSupported: false,
      cMapUrl: address(CMAPS),
      cMapPacked: true,
      standardFontDataUrl: address(STANDARD_FONTS),
      // Fetched by the page, like the book's own bytes, rather than by the worker.
      useWorkerFetch: false,
    });
    bytes.serve(range, (begin, failure) => failAsk(task, begin, failure));
    // A document that did not open leaves nothing behind in the shared worker.
    const pdf = await task.promise.catch((failure) => {
      task.destroy();
      throw failure;
    });
    return {
      numPages: pdf.numPages,
      page: (number) => pdf.getPage(number),
      // Transparent text over a drawn page, for selecting it.
      textLayer: (params) => lib.renderTextLayer(params),
      outline: async () => flattenOutline(pdf, await pdf.getOutline().catch(() => null)),
      metadata: async () => {
        const { info } = await pdf.getMetadata();
        return { title: info?.Title, author: info?.Author };
      },
      destroy: () => pdf.destroy(),
    };
  }
}

// The bytes of one document for the engine. Each range the engine asks for costs a turn of its
// worker, of the page and of the page server, one after another as the engine walks the file, so
// reading starts with the open, beside the engine's own load: the file's first chunk (its
// header), its last (the trailer and cross-references), then the chunks after the first in
// order, up to READ_AHEAD_BYTES. Those are handed to the engine as they come, in order from the
// start, whether it asked or not: a file no larger is whole in the engine without one more ask,
// and a larger one has the page tree's first nodes and the first pages. The engine asks for the
// rest as it needs it.
export class DocumentBytes {
  // read(url, offset, length) → Promise of {bytes, total}.
  constructor(url, read) {
    this.url = url;
    this.read = read;
    this.length = 0;
    // Read ahead and not yet handed over: chunk index → Promise of its bytes.
    this.ahead = new Map();
    // The chunks read ahead in order from the second: [{from, to, bytes}]; the last chunk.
    this.spans = [];
    this.tail = null;
    this.closed = false;
    // → Promise of the first chunk
    this.opened = read(url, 0, RANGE_CHUNK).then(({ bytes, total }) => {
      this.length = total;
      this.readAhead();
      return bytes;
    });
  }

  get chunks() {
    return Math.ceil(this.length / RANGE_CHUNK);
  }

  readAhead() {
    const last = this.chunks - 1;
    if (last < 1) return;
    const ahead = Math.min(last, READ_AHEAD_BYTES / RANGE_CHUNK);
    const perSpan = READ_AHEAD_SPAN / RANGE_CHUNK;
    const order = [[last, last + 1]];
    for (let from = 1; from < ahead; from += perSpan) {
      order.push([from, Math.min(from + perSpan, ahead)]);
    }
    // One request at a time: an ask of the engine never waits behind a row of these.
    let previous = Promise.resolve();
    for (const [from, to] of order) {
      const bytes = previous.then(() => this.readChunks(from, to));
      previous = bytes.catch(() => {});
      if (from === last) this.tail = bytes;
      else this.spans.push({ from, to, bytes });
      for (let index = from; index < to; index += 1) {
        const at = (index - from) * RANGE_CHUNK;
        const chunk = bytes.then((read) => read.subarray(at, at + RANGE_CHUNK));
        chunk.catch(() => {});
        this.ahead.set(index, chunk);
      }
    }
  }

  async readChunks(from, to) {
    if (this.closed) throw new Error('The document was closed.');
    const begin = from * RANGE_CHUNK;
    const end = Math.min(to * RANGE_CHUNK, this.length);
    return (await this.read(this.url, begin, end - begin)).bytes;
  }

  // The bytes of [begin, end), whole chunks from `begin`: read ahead where every one of them was.
  async bytes(begin, end) {
    const chunks = [];
    for (let index = begin / RANGE_CHUNK; index * RANGE_CHUNK < end; index += 1) {
      chunks.push(this.ahead.get(index));
      this.ahead.delete(index);
    }
    if (chunks.every(Boolean)) {
      const held = await Promise.all(chunks).catch(() => null);
      if (held) return joined(held);
    }
    return (await this.read(this.url, begin, end - begin)).bytes;
  }

  // Answers the transport's asks and hands it what is read ahead, until the engine lets it go;
  // failed(begin, error) when an ask cannot be read.
  serve(range, failed) {
    range.requestDataRange = (begin, end) => {
      this.bytes(begin, end).then(
        (bytes) => {
          if (!this.closed) range.onDataRange(begin, bytes);
        },
        (failure) => {
          if (!this.closed) failed(begin, failure);
        },
      );
    };
    range.abort = () => this.close();
    this.handOver(range);
  }

  // Nothing more is read ahead or handed over.
  close() {
    this.closed = true;
    this.ahead.clear();
    this.spans = [];
  }

  // The chunks read ahead, in order after the first; the whole file told once it is all there.
  // A span that could not be read ends the handing over: the engine asks for what it lacks. The
  // engine takes what it is handed away from the page (the bytes move to its worker), so it is
  // handed copies: a chunk of a span may be answering an ask at the same time.
  async handOver(range) {
    const last = this.chunks - 1;
    const spans = this.tail ? [...this.spans, { from: last, to: last + 1, bytes: this.tail }] : [];
    let reached = 1;
    for (const { from, to, bytes } of spans) {
      if (from !== reached) return;
      const read = await bytes.catch(() => null);
      if (!read || this.closed) return;
      range.onDataProgressiveRead(read.slice());
      for (let index = from; index < to; index += 1) this.ahead.delete(index);
      reached = to;
    }
    if (reached > last) range.onDataProgressiveDone();
  }
}

// pdf.js's range transport has no word for a range that cannot be read: the ask that waits for
// it (the reader of the pinned version's transport stream that starts at `begin`) is failed as
// its own network stream fails one, so that what waits on those bytes fails too.
function failAsk(task, begin, failure) {
  const reader = task._transport?._networkStream?._rangeReaders?.find(
    (waiting) => waiting._begin === begin,
  );
  if (!reader) return;
  reader.read = () => Promise.reject(failure);
  for (const request of reader._requests.splice(0)) request.reject(failure);
}

// One copy of the parts, end to end.
function joined(parts) {
  const whole = new Uint8Array(parts.reduce((sum, part) => sum + part.length, 0));
  let at = 0;
  for (const part of parts) {
    whole.set(part, at);
    at += part.length;
  }
  return whole;
}

// The engine of this page: its script added to the document, its worker started from the
// page's own origin.
export function pageEngine(document, window, readRange) {
  return new PdfEngine({
    loadLibrary: () => loadScript(document, window),
    startWorker: () => startWorker(window),
    readRange,
  });
}

function loadScript(document, window) {
  return new Promise((resolve, reject) => {
    const script = document.createElement('script');
    script.src = address(LIBRARY);
    script.addEventListener(
      'load',
      () => {
        const lib = window.pdfjsLib;
        if (lib) resolve(lib);
        else reject(new Error('The PDF library did not load.'));
      },
      { once: true },
    );
    script.addEventListener('error', () => reject(new Error('The PDF library did not load.')), {
      once: true,
    });
    document.head.append(script);
  });
}

// The worker's engine says "ready" once its script has run; a script that does not load fails
// here rather than leaving every open waiting.
function startWorker(window) {
  return new Promise((resolve, reject) => {
    const worker = new window.Worker(address(WORKER));
    const settle = (failed) => {
      worker.removeEventListener('message', onMessage);
      worker.removeEventListener('error', onError);
      if (!failed) {
        resolve(worker);
        return;
      }
      worker.terminate();
      reject(new Error('The PDF library did not load.'));
    };
    const onMessage = (event) => {
      if (event.data?.action === 'ready') settle(false);
    };
    const onError = () => settle(true);
    worker.addEventListener('message', onMessage);
    worker.addEventListener('error', onError);
  });
}

// The outline in reading order, every entry's page asked for at once rather than one after
// another: a large manual has thousands. A file cannot make it longer than this.
const MAX_OUTLINE_ENTRIES = 10000;

async function flattenOutline(pdf, items) {
  const entries = [];
  // Depth first, with a stack of its own: an outline may nest deeper than calls can.
  const pending = [...(items ?? [])].reverse().map((item) => ({ item, level: 0 }));
  while (pending.length && entries.length < MAX_OUTLINE_ENTRIES) {
    const { item, level } = pending.pop();
    entries.push({ item, level });
    for (const child of [...(item.items ?? [])].reverse()) {
      pending.push({ item: child, level: level + 1 });
    }
  }
  const pages = await Promise.all(entries.map(({ item }) => destinationPage(pdf, item.dest)));
  return entries
    .map(({ item, level }, index) => ({ title: item.title, level, pageIndex: pages[index] }))
    .filter((entry) => entry.pageIndex !== null);
}

async function destinationPage(pdf, destination) {
  try {
    const explicit =
      typeof destination === 'string' ? await pdf.getDestination(destination) : destination;
    if (!Array.isArray(explicit)) return null;
    return await pdf.getPageIndex(explicit[0]);
  } catch {
    return null;
  }
}
