// pdf.js is loaded when a PDF is first opened, not at start-up. Its legacy build runs on the
// web view's engine; eval stays off because the page's policy forbids it.
const LIBRARY = 'vendor/pdfjs/pdf.min.js';
const WORKER = 'vendor/pdfjs/pdf.worker.min.js';
const CMAPS = 'vendor/pdfjs/cmaps/';
const STANDARD_FONTS = 'vendor/pdfjs/standard_fonts/';
const RANGE_CHUNK = 262144;

let library = null;
let sharedWorker = null;

function pdfjs() {
  if (!library) {
    library = new Promise((resolve, reject) => {
      const script = document.createElement('script');
      script.src = new URL(`../../${LIBRARY}`, import.meta.url).href;
      script.addEventListener(
        'load',
        () => {
          const lib = window.pdfjsLib;
          if (!lib) {
            reject(new Error('The PDF library did not load.'));
            return;
          }
          lib.GlobalWorkerOptions.workerSrc = new URL(`../../${WORKER}`, import.meta.url).href;
          resolve(lib);
        },
        { once: true },
      );
      script.addEventListener('error', () => reject(new Error('The PDF library did not load.')), {
        once: true,
      });
      document.head.append(script);
    });
    library.catch(() => {
      library = null;
    });
  }
  return library;
}

// One worker serves every PDF of the page's life: a new one would load and compile the whole
// PDF engine again for each book opened. Closing a document leaves it running.
function worker(lib) {
  if (!sharedWorker || sharedWorker.destroyed) sharedWorker = new lib.PDFWorker();
  return sharedWorker;
}

// → {numPages, outline() → [{title, level, pageIndex}], metadata() → {title, author},
//    page(number), textLayer(params), destroy()}
export async function loadPdfDocument(url) {
  const lib = await pdfjs();
  const pdf = await lib.getDocument({
    url,
    worker: worker(lib),
    rangeChunkSize: RANGE_CHUNK,
    disableAutoFetch: true,
    disableStream: true,
    // The pinned pdf.js has a known hole (CVE-2024-4367): a crafted font's FontMatrix reaches
    // the glyph code it compiles with `new Function`. Without eval that code is never compiled,
    // and the page's policy would refuse it anyway.
    isEvalSupported: false,
    cMapUrl: new URL(`../../${CMAPS}`, import.meta.url).href,
    cMapPacked: true,
    standardFontDataUrl: new URL(`../../${STANDARD_FONTS}`, import.meta.url).href,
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
