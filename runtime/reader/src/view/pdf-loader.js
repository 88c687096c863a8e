// pdf.js loads when a PDF is first opened, or ahead of that once the library holds one (see
// PdfEngine.prepare). Its legacy build runs on the web view's engine; eval stays off because the
// page's policy forbids it.
const LIBRARY = 'vendor/pdfjs/pdf.min.js';
const WORKER = 'vendor/pdfjs/pdf.worker.min.js';
const CMAPS = 'vendor/pdfjs/cmaps/';
const STANDARD_FONTS = 'vendor/pdfjs/standard_fonts/';
const RANGE_CHUNK = 262144;

const address = (path) => new URL(`../../${path}`, import.meta.url).href;

// The engine's two halves: its script on the page and its worker. Both are loaded at once, each
// once for the page's life: the worker is the larger and does not wait for the script to run,
// and one worker serves every PDF (a new one would compile the whole engine again for each book
// opened; closing a document leaves it running).
export class PdfEngine {
  // loadLibrary() → Promise of the pdf.js module; startWorker() → Promise of the worker's port,
  // once its engine answers.
  constructor({ loadLibrary, startWorker }) {
    this.loadLibrary = loadLibrary;
    this.startWorker = startWorker;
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
    const { lib, worker } = await this.engine();
    const pdf = await lib.getDocument({
      url,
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
    }).promise;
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

// The engine of this page: its script added to the document, its worker started from the
// page's own origin.
export function pageEngine(document, window) {
  return new PdfEngine({
    loadLibrary: () => loadScript(document, window),
    startWorker: () => startWorker(window),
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
