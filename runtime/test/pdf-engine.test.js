import { test } from 'node:test';
import assert from 'node:assert/strict';
import { runtimeHarness, storedFiles } from '../test-support/runtime.js';
import { storageOver } from '../test-support/storage.js';
import { NativeHost } from '../test-support/native-host.js';
import { PdfEngine } from '../reader/src/view/pdf-loader.js';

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
