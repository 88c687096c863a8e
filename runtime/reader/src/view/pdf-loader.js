// pdf.js is loaded when a PDF is first opened, not at start-up. Its legacy build runs on the
// web view's engine; eval stays off because the page's policy forbids it.
const LIBRARY = 'vendor/pdfjs/pdf.min.js';
const WORKER = 'vendor/pdfjs/pdf.worker.min.js';
const CMAPS = 'vendor/pdfjs/cmaps/';
const STANDARD_FONTS = 'vendor/pdfjs/standard_fonts/';
const RANGE_CHUNK = 262144;

let library = null;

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

// → {numPages, outline() → [{title, level, pageIndex}], page(number), destroy()}
export async function loadPdfDocument(url) {
  const lib = await pdfjs();
  const pdf = await lib.getDocument({
    url,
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
    outline: async () => flattenOutline(pdf, await pdf.getOutline().catch(() => null)),
    destroy: () => pdf.destroy(),
  };
}

async function flattenOutline(pdf, items, level = 0, found = []) {
  for (const item of items ?? []) {
    const pageIndex = await destinationPage(pdf, item.dest);
    if (pageIndex !== null) found.push({ title: item.title, level, pageIndex });
    await flattenOutline(pdf, item.items, level + 1, found);
  }
  return found;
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
