// Run on its own by pdf-engine.test.js: the PDF engine over files whose reads fail past a point,
// with what each open and page gave printed as JSON. In node the engine's worker runs on this
// same thread and, on a read that failed, leaves a copy of that failure unawaited (on the page it
// stays in the worker's thread); the test runner would count those as the test's own failures, so
// these opens run here, where only those copies are let pass.
import { createRequire } from 'node:module';
import { PdfEngine } from '../reader/src/view/pdf-loader.js';
import { pdfOfPages, pageLine } from './pdf-books.js';

const pdfjs = createRequire(import.meta.url)('pdfjs-dist/legacy/build/pdf.js');
const MB = 1024 * 1024;
const FAILURE = 'The book file could not be read (404).';

process.on('unhandledRejection', (reason) => {
  if (reason?.message !== FAILURE) throw reason;
});

function engineOver(file, fails) {
  return new PdfEngine({
    loadLibrary: async () => pdfjs,
    startWorker: async () => null,
    readRange: async (url, offset, length) => {
      if (fails(offset)) throw new Error(FAILURE);
      return { bytes: file.slice(offset, offset + length), total: file.length };
    },
  });
}

const outcome = (promise) =>
  promise.then(
    (value) => ({ value }),
    (failure) => ({ failure: failure.message }),
  );

const pageText = async (document, number) => {
  const page = await document.page(number);
  return (await page.getTextContent()).items.map((item) => item.str).join('');
};

// Nothing past the first chunk.
const unread = engineOver(pdfOfPages(60, 60000), (offset) => offset > 0);
const open = await outcome(unread.load('http://127.0.0.1/book.pdf').then(() => 'opened'));

// Nothing between what is read ahead and the last megabyte.
const file = pdfOfPages(200, 50000);
const engine = engineOver(file, (offset) => offset >= 8 * MB && offset < file.length - MB);
const document = await engine.load('http://127.0.0.1/book.pdf');
const far = await outcome(pageText(document, 180));
const near = await outcome(pageText(document, 2));
await document.destroy();

process.stdout.write(JSON.stringify({ open, far, near, expected: pageLine(2) }));
