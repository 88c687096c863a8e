import { test } from 'node:test';
import assert from 'node:assert/strict';
import { runtimeHarness, storedFiles } from '../test-support/runtime.js';
import { storageOver } from '../test-support/storage.js';
import { NativeHost } from '../test-support/native-host.js';
import { createRequire } from 'node:module';
import { execFileSync } from 'node:child_process';
import { fileURLToPath } from 'node:url';
import { PdfEngine } from '../reader/src/view/pdf-loader.js';
import { pdfOfPages, pageLine } from '../test-support/pdf-books.js';

// The engine the page loads, in node (its worker then runs on the same thread).
const pdfjs = createRequire(import.meta.url)('pdfjs-dist/legacy/build/pdf.js');

// A promise the test settles itself.
function held() {
  let resolve;
  let reject;
  const promise = new Promise((yes, no) => {
    resolve = yes;
    reject = no;
  });
  return { promise, resolve, reject };
}

// pdf.js as the engine uses it: documents of `pages` pages, each open and each worker made
// counted, the worker and the range transport of every document kept.
function fakePdfjs(pages) {
  const made = { workers: [], documents: [] };
  const lib = {
    PDFWorker: class {
      constructor({ port }) {
        this.port = port;
        made.workers.push(this);
      }
    },
    PDFDataRangeTransport: class {
      constructor(length, initialData) {
        Object.assign(this, { length, initialData, done: false });
      }

      onDataProgressiveDone() {
        this.done = true;
      }
    },
    getDocument: ({ range, worker }) => {
      made.documents.push({ range, worker });
      return {
        promise: Promise.resolve({
          numPages: pages,
          getPage: async (number) => ({ number }),
          getOutline: async () => null,
          getMetadata: async () => ({ info: {} }),
          destroy: () => {},
        }),
      };
    },
  };
  return { lib, made };
}

// An engine whose two halves load only when the test lets them; `asked` settles as each is
// asked for.
function heldEngine(readRange = storedFiles().readRangeOf) {
  const halves = { library: held(), worker: held() };
  const asked = { library: held(), worker: held() };
  const calls = { library: 0, worker: 0 };
  const engine = new PdfEngine({
    readRange,
    loadLibrary: () => {
      calls.library += 1;
      asked.library.resolve();
      return halves.library.promise;
    },
    startWorker: () => {
      calls.worker += 1;
      asked.worker.resolve();
      return halves.worker.promise;
    },
  });
  return { engine, halves, asked, calls };
}

test('the library left shown loads the PDF engine ahead, which an open then shares', async () => {
  const { path } = storageOver();
  const native = new NativeHost();
  const { lib, made } = fakePdfjs(2500);
  const earlier = new PdfEngine({
    readRange: storedFiles().readRangeOf,
    loadLibrary: async () => lib,
    startWorker: async () => 'earlier port',
  });
  const first = await runtimeHarness({
    path,
    native,
    formats: { loadPdf: (url) => earlier.load(url) },
  });
  native.pickFile('pdf', '%PDF-1.4 ...', 'manual.pdf');
  const { bookId } = await first.call('import.pick');
  native.pickFile('txt', 'A line of notes.\n', 'notes.txt');
  const notes = (await first.call('import.pick')).bookId;
  await first.quit();

  // The next start, whose library holds the PDF.
  const { engine, halves, asked, calls } = heldEngine();
  const harness = await runtimeHarness({
    path,
    native,
    formats: { loadPdf: (url) => engine.load(url), preparePdf: () => engine.prepare() },
  });
  const { call, delays } = harness;
  const shown = await call('app.library', {});
  assert.deepEqual(shown.items.map((item) => item.id).sort(), [bookId, notes].sort());
  // A book opened at once goes first: the moment of quiet passes with it open.
  await call('open', { reference: { bookId: notes } });
  await delays.at(-1).work();
  assert.deepEqual(calls, { library: 0, worker: 0 });
  await call('close');
  // Shown again and left so: the engine loads, and the PDF opened meanwhile waits for it.
  await call('app.library', {});
  delays.at(-1).work();
  await Promise.all([asked.library.promise, asked.worker.promise]);
  const opening = call('open', { reference: { bookId } });
  halves.worker.resolve('port');
  halves.library.resolve(lib);
  const state = await opening;
  assert.equal(state.book.format, 'pdf');
  assert.equal(state.book.pageCount, 2500);
  assert.equal(state.position.lastBlockId, 'pdf-page-1');
  assert.deepEqual(calls, { library: 1, worker: 1 });
  const opened = made.documents.at(-1);
  assert.equal(opened.worker.port, 'port');
  // The book's stored file, where the import moved it, read from its first byte.
  assert.equal(new TextDecoder().decode(opened.range.initialData), '%PDF-1.4 ...');
  assert.equal(opened.range.length, '%PDF-1.4 ...'.length);
  // All of it, in the first read: the engine is told it has the whole file.
  assert.equal(opened.range.done, true);
  // Nothing loads the engine again: not the library shown once more, not another open.
  await call('close');
  await call('app.library', {});
  await call('open', { reference: { bookId } });
  assert.deepEqual(calls, { library: 1, worker: 1 });
  assert.equal(made.workers.filter((worker) => worker.port === 'port').length, 1);
});

test('an engine that did not load ahead is loaded again by the open that needs it', async () => {
  for (const failing of ['library', 'worker']) {
    const { lib, made } = fakePdfjs(3);
    const { engine, halves, calls } = heldEngine(async () => ({
      bytes: new TextEncoder().encode('%PDF-1.7'),
      total: 8,
    }));
    const preparing = engine.prepare();
    halves[failing].reject(new Error('The PDF library did not load.'));
    await assert.rejects(preparing, /did not load/, failing);
    // The next loads answer at once.
    halves.library = { promise: Promise.resolve(lib) };
    halves.worker = { promise: Promise.resolve('port') };
    const document = await engine.load('http://127.0.0.1/book.pdf');
    assert.equal(document.numPages, 3, failing);
    assert.deepEqual(calls, { library: 2, worker: 2 }, failing);
    assert.equal(made.workers.length, 1, failing);
  }
});

test('the library says whether it holds a book of a format', async () => {
  const harness = await runtimeHarness({
    formats: { loadPdf: async () => ({ numPages: 1, outline: async () => [] }) },
  });
  assert.equal(await harness.app.books.holdsFormat('pdf'), false);
  harness.native.pickFile('txt', 'A line.\n', 'notes.txt');
  await harness.call('import.pick');
  assert.equal(await harness.app.books.holdsFormat('pdf'), false);
  assert.equal(await harness.app.books.holdsFormat('txt'), true);
  harness.native.pickFile('pdf', '%PDF-1.4 ...', 'paper.pdf');
  await harness.call('import.pick');
  assert.equal(await harness.app.books.holdsFormat('pdf'), true);
});

// The real engine over a file read as the page server reads it, each read kept: [offset, length].
function engineOver(file, fails = () => false) {
  const reads = [];
  const engine = new PdfEngine({
    loadLibrary: async () => pdfjs,
    startWorker: async () => null,
    readRange: async (url, offset, length) => {
      reads.push([offset, length]);
      if (fails(offset)) throw new Error('The book file could not be read (404).');
      return { bytes: file.slice(offset, offset + length), total: file.length };
    },
  });
  return { engine, reads };
}

const MB = 1024 * 1024;

test('a PDF is read beside the engine, each byte once, past 8 MB only as asked', async () => {
  const cases = [
    // pages, bytes of fill after each, what is read at most
    { name: 'within one chunk', pages: 3, fill: 0, whole: true },
    { name: 'of many chunks', pages: 60, fill: 60000, whole: true },
    { name: 'larger than what is read ahead', pages: 200, fill: 50000, whole: false },
  ];
  for (const { name, pages, fill, whole } of cases) {
    const file = pdfOfPages(pages, fill);
    const { engine, reads } = engineOver(file);
    const document = await engine.load('http://127.0.0.1/book.pdf');
    assert.equal(document.numPages, pages, name);
    // Past 8 MB in the largest.
    for (const number of [1, Math.ceil(pages * 0.9), pages]) {
      const page = await document.page(number);
      const text = (await page.getTextContent()).items.map((item) => item.str).join('');
      assert.equal(text, pageLine(number), `${name}: page ${number}`);
    }
    await document.destroy();
    // No byte is read twice.
    const sorted = [...reads].sort((a, b) => a[0] - b[0]);
    sorted.slice(1).forEach(([offset], index) => {
      const [before, length] = sorted[index];
      assert.ok(before + length <= offset, `${name}: ${before}+${length} read again at ${offset}`);
    });
    const read = reads.reduce((sum, [, length]) => sum + Math.min(length, file.length), 0);
    if (whole) {
      assert.equal(read, file.length, name);
    } else {
      // The first 8 MB and the end, then what the pages shown need.
      assert.ok(read < file.length, `${name}: ${read} of ${file.length}`);
      assert.ok(reads.some(([offset]) => offset >= 8 * MB && offset < file.length - MB), name);
    }
  }
});

test('a PDF whose file cannot be read fails what needs the bytes rather than waits', () => {
  const script = fileURLToPath(new URL('../test-support/pdf-failing-reads.mjs', import.meta.url));
  // The engine's own warnings come first; the outcome is the last line.
  const printed = execFileSync(process.execPath, [script], { encoding: 'utf8' });
  const { open, far, near, expected } = JSON.parse(printed.trim().split('\n').at(-1));
  // Nothing past the first chunk: the open fails.
  assert.match(open.failure, /could not be read/);
  // Nothing between what is read ahead and the last megabyte: a page there fails, the ones
  // before it still show.
  assert.match(far.failure, /could not be read/);
  assert.deepEqual(near, { value: expected });
});
